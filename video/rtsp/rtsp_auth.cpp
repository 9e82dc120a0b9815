#include "video/rtsp/rtsp_auth.h"
