#include "video/rtsp/rtsp_client.h"
