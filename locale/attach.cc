// qvrloc keeps no state at load time: locales, maps and converters are opened
// by the callers that need them.
