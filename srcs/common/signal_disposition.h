#ifndef SIGNAL_DISPOSITION_H
#define SIGNAL_DISPOSITION_H

// The verdicts' module under the name the server includes it by.
#include "verdict.h"

#endif
