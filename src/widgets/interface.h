#pragma once

// The window's form, compiled from interface.ui; including it here makes the build generate it.
#include "ui_interface.h"
