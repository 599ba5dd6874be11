#pragma once

#include "app/job_end.h"

#include <QString>

// What the window shows once a job has ended: nothing, a box that tells, or a warning. Decided from how the
// job ended alone, so that every kind of ending is told in its own words and none falls into another's.
struct EndBox {
    enum class Kind { none, tell, warn };

    Kind kind = Kind::none;
    QString title;
    QString text;
};

EndBox end_box(const JobEnd& end);
