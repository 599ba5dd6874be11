// The notifiable-disease records (SINAN) as a system of the public server (data_system.h): their diseases and what
// their files' names say. A file is named by the disease's code, two letters (the state, or BR), the year's last two
// digits and ".dbc" or ".dbf", in any case, with any text before the code: "ZIKABR21.dbc".
#pragma once

#include "ftp/layout/data_system.h"

// The system's value; sinan_system() returns it.
DataSystem notifiable_diseases();
