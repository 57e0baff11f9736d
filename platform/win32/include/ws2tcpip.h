// Winsock 2 TCP/IP additions. Everything the system uses is in winsock2.h.
#pragma once

#include "winsock2.h"
