"""Stand-in database server: speaks the SQLI connection handshake and the
statement protocol, and runs the statements on SQLite."""
