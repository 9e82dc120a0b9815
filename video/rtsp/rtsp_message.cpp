#include "video/rtsp/rtsp_message.h"
