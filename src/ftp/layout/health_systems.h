// The server's systems beside the notifiable diseases (data_system.h): deaths (SIM), live births (SINASC), hospital
// admissions (SIH), outpatient production (SIA) and health facilities (CNES). Their folders have been renamed over
// the years ("SINASC/1996_/Dados/DNRES", on some mirrors "SINASC/NOV/DNRES"), so each is found by its names under the
// system's folder, not by a path (file_names.h reads them).
#pragma once

#include "ftp/layout/data_system.h"

#include <vector>

// Their values, in the order the catalogue lists them.
std::vector<DataSystem> health_systems();
