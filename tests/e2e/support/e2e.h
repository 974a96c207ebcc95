// Everything an end-to-end test uses, in one include.
#pragma once

#include "engine.h"
#include "files.h"
#include "http.h"
#include "image.h"
#include "process.h"
#include "result.h"
#include "session.h"
#include "wait.h"
#include "wayland.h"
#include "x11.h"
