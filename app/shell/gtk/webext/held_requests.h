// The web process side of holding back the main frame's documents the application will not show.
#pragma once

#include <webkit2/webkit-web-extension.h>

// Watches every page the web process makes from now on.
void hold_main_frame_documents(WebKitWebExtension* extension);
