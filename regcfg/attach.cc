// qvrcfg needs nothing at load time: its string table is static data.
