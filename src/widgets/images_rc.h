#pragma once

// Registers the window's images under ":/newPrefix". They live in a static library, so they must be
// registered by hand, once, before a window that shows them is built.
void register_images();
