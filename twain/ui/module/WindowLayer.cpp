// The data source's window layer as a module of its own: the settings window component linked
// whole (its factory installs itself when the module loads) over the source's kwscn2btwn.so.
