#pragma once

// The GL context the site view's web engine shares with the application.
// With an OpenGL scene graph Qt makes it with the application object, which
// must be told before it exists. A scene graph drawn in software needs no GL
// driver until the first site view, so there the context waits for that:
// loading the driver (Mesa's llvmpipe) is most of a second of every start.
namespace zephra::SharedGLContext {

// Before the application object exists.
void prepare();

// Whether the web engine has its share context, making it now for a
// software scene graph. Needs the Gui application.
bool ensure();

} // namespace zephra::SharedGLContext
