#include "video/rtsp/rtp_depayloader.h"
