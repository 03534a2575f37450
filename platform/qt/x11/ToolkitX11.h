// The toolkit's own connection to the X server.
#pragma once

struct xcb_connection_t;

// Qt's connection when the application runs on X11; null before the
// application object exists and on any other platform.
xcb_connection_t* ToolkitX11Connection();
