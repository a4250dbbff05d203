#pragma once

// How the web views are drawn. They draw through OpenGL by default; where OpenGL itself runs on
// the processor (a display without a graphics driver: a virtual display, a remote session, a
// virtual machine), every frame is drawn twice on the processor, once by the emulated graphics
// card on a thread per core, and an idle page's clock still wakes them all. There the views
// draw in software instead, which is what the emulation does, without its cost.

#include <string_view>

namespace tolvin::shellapp::SceneBackend {

// Whether an OpenGL renderer, by the name its driver gives, draws on the processor.
bool rendersOnProcessor(std::string_view glRenderer);

// Called once the application object exists and before the first web view: asks the display's
// OpenGL for its renderer and chooses software drawing when it draws on the processor. A
// backend the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept.
void chooseForThisDisplay();

}  // namespace tolvin::shellapp::SceneBackend
