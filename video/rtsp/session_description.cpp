#include "video/rtsp/session_description.h"
