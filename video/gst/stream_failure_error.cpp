#include "video/gst/stream_failure_error.h"

namespace korvel {

GQuark StreamFailureDomain() { return g_quark_from_static_string("korvel-stream-failure-quark"); }

void PostStreamFailure(GstElement* element, StreamFailure failure, const std::string& text) {
  gst_element_message_full(element, GST_MESSAGE_ERROR, StreamFailureDomain(),
                           static_cast<gint>(failure), g_strdup(text.c_str()), nullptr, __FILE__,
                           GST_FUNCTION, __LINE__);
}

void PostStreamNotice(GstElement* element, const std::string& text) {
  gst_element_message_full(element, GST_MESSAGE_WARNING, StreamFailureDomain(),
                           static_cast<gint>(StreamFailure::kRefused), g_strdup(text.c_str()),
                           nullptr, __FILE__, GST_FUNCTION, __LINE__);
}

bool StreamNoticeOf(GstMessage* message, std::string* text) {
  if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_WARNING) return false;
  GError* gerror = nullptr;
  gst_message_parse_warning(message, &gerror, nullptr);
  const bool ours = gerror != nullptr && gerror->domain == StreamFailureDomain();
  if (ours) *text = gerror->message != nullptr ? gerror->message : "";
  g_clear_error(&gerror);
  return ours;
}

StreamFailure StreamFailureOf(GstMessage* error) {
  if (error == nullptr || GST_MESSAGE_TYPE(error) != GST_MESSAGE_ERROR) {
    return StreamFailure::kInternal;
  }
  GError* gerror = nullptr;
  gst_message_parse_error(error, &gerror, nullptr);
  if (gerror == nullptr) return StreamFailure::kInternal;
  const GQuark domain = gerror->domain;
  const int code = gerror->code;
  g_error_free(gerror);
  if (domain == StreamFailureDomain()) {
    if (code >= static_cast<int>(StreamFailure::kCouldNotConnect) &&
        code <= static_cast<int>(StreamFailure::kLast)) {
      return static_cast<StreamFailure>(code);
    }
    return StreamFailure::kInternal;
  }
  const GstStructure* details = nullptr;
  gst_message_parse_error_details(error, &details);
  // A source's data flow error names the flow return in the details.
  gint flow = GST_FLOW_OK;
  if (details != nullptr && gst_structure_get_int(details, "flow-return", &flow) &&
      flow == GST_FLOW_NOT_NEGOTIATED) {
    return StreamFailure::kNotNegotiated;
  }
  // GStreamer's RTSP source names the camera's answer in the details.
  guint status = 0;
  if (details != nullptr && gst_structure_get_uint(details, "rtsp-status-code", &status) &&
      status >= 300) {
    return FailureOfRtspStatus(static_cast<int>(status));
  }
  if (domain == GST_RESOURCE_ERROR) {
    switch (code) {
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
        return StreamFailure::kNotAuthorized;
      case GST_RESOURCE_ERROR_NOT_FOUND:
        return StreamFailure::kNotFound;
      case GST_RESOURCE_ERROR_OPEN_READ:
      case GST_RESOURCE_ERROR_OPEN_WRITE:
      case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
        return StreamFailure::kCouldNotConnect;
      case GST_RESOURCE_ERROR_BUSY:
        return StreamFailure::kUnavailable;
      case GST_RESOURCE_ERROR_READ:
      case GST_RESOURCE_ERROR_WRITE:
        return StreamFailure::kConnectionLost;
      case GST_RESOURCE_ERROR_SETTINGS:
        return StreamFailure::kNoStream;
      default:
        return StreamFailure::kInternal;
    }
  }
  // "No supported stream was found": nothing set up over this transport.
  if (domain == GST_STREAM_ERROR && code == GST_STREAM_ERROR_CODEC_NOT_FOUND) {
    return StreamFailure::kNoStream;
  }
  return StreamFailure::kInternal;
}

}  // namespace korvel
