// The GTK/WebKitGTK shell.
