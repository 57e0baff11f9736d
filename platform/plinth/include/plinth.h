// The platform library: core object, start-up and exit hooks, string classes.
#pragma once

#include "plinth_util.h"
#include "vl_core.h"
#include "vl_string.h"
