// qvrhook keeps no state of its own: loading it does no work beyond what the
// dynamic linker does.
