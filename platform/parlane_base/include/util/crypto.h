#pragma once
#include "util/util.h"
