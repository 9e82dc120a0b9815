// The table side of the coordinator: TableAccess over the registry, and the
// link's table handlers, each under the table lock.
#include "app/core/datab_tables.h"

#include "platform/codepage.h"

namespace korvel {

namespace {

// Records are numbered from 1: with Count() 3, only records 1, 2 and 3 are in view; 0, 4 and a
// missing (null) table are not.
bool InView(TKSBaseC* t, int record) { return t != nullptr && record >= 1 && record <= t->Count(); }

// An edit that is cancelled unless it was posted: a failure between Edit
// and Post never leaves the table "not ready", which would stop every
// FlagRefresh.
class PostOrCancel {
 public:
  explicit PostOrCancel(TKSBaseC* t) : t_(t) {}
  // The guard is built only after Edit() has succeeded, so Cancel() runs only on an edit that was
  // begun and then left by a throw before Post.
  ~PostOrCancel() {
    if (!posted_) t_->Cancel();
  }
  PostOrCancel(const PostOrCancel&) = delete;
  PostOrCancel& operator=(const PostOrCancel&) = delete;

  // posted_ is set only after Post() returns, so a Post that throws still leaves the destructor to
  // cancel the edit.
  void Post() {
    t_->Post();
    posted_ = true;
  }

 private:
  TKSBaseC* t_;
  bool posted_ = false;
};

}  // namespace

// ---- TableAccess ---------------------------------------------------------------

int datab::Tables::RequestCount() {
  TKSBaseC* t = registry.VideoR();
  return t != nullptr ? t->Count() : 0;
}

bool datab::Tables::ReadRequest(int record, RequestRecord* out) {
  TKSBaseC* t = registry.VideoR();
  if (!InView(t, record)) return false;
  out->n_obj = AsInteger(t->FieldOfRecord("n_obj", record));
  out->url = AsString(t->FieldOfRecord("url", record));
  out->name = AsString(t->FieldOfRecord("name", record));
  out->nameobj = AsString(t->FieldOfRecord("nameobj", record));
  out->mesto = AsInteger(t->FieldOfRecord("mesto", record));
  return true;
}

// Returns false, changing nothing, when the record is out of view or the table is already in an
// edit.
bool datab::Tables::DeleteRequest(int record) {
  TKSBaseC* t = registry.VideoR();
  if (!InView(t, record) || t->IsEditing()) return false;
  t->SetRecordIndex(record);
  t->Delete();  // sends the delete message through the table send hook
  return true;
}

// Reading and clearing happen together under the caller's table lock, so each FlagRefresh set by
// the link yields exactly one true and one reconcile.
bool datab::Tables::TakeRequestsRefresh() {
  TKSBaseC* t = registry.VideoR();
  if (t == nullptr || !t->FlagRefresh()) return false;
  t->SetFlagRefresh(false);
  return true;
}

int datab::Tables::CameraCount() {
  TKSBaseC* t = registry.Video();
  return t != nullptr ? t->Count() : 0;
}

bool datab::Tables::ReadCamera(int record, CameraRecord* out) {
  TKSBaseC* t = registry.Video();
  if (!InView(t, record)) return false;
  out->n_obj = AsInteger(t->FieldOfRecord("n_obj", record));
  out->ip = AsString(t->FieldOfRecord("ip", record));
  out->port = AsInteger(t->FieldOfRecord("port", record));
  out->lasttime = AsDateTime(t->FieldOfRecord("lasttime", record));
  return true;
}

// lasttime is stamped on every probe, ltime only when the camera answered; a failed Edit() returns
// false before any guard exists.
bool datab::Tables::WriteProbeResult(int record, DateTime when, bool reachable) {
  TKSBaseC* t = registry.Video();
  if (!InView(t, record) || t->IsEditing()) return false;
  t->SetRecordIndex(record);
  if (!t->Edit()) return false;
  PostOrCancel edit(t);
  SetAsDateTime(t->FieldByName("lasttime"), when);
  if (reachable) SetAsDateTime(t->FieldByName("ltime"), when);
  edit.Post();  // sends the update message through the table send hook
  return true;
}

// ---- the registry's hooks --------------------------------------------------------

std::unique_ptr<datab::Tables> datab::MakeTables() {
  auto tables = std::make_unique<Tables>();
  tables->registry.SetSendHook(
      [this](TKSBaseC*, int32_t command, const uint8_t* data, int32_t size) {
        // A negative size from the hook becomes an empty view rather than a huge size_t length.
        SendTableChange(static_cast<uint32_t>(command),
                        std::string_view(reinterpret_cast<const char*>(data),
                                         size > 0 ? static_cast<size_t>(size) : 0));
      });
  tables->registry.SetAckSender([this](int32_t command, const std::string& payload) {
    cl* link = link_ptr_.load();
    // Acknowledgements are dropped, not queued, while the link is absent, disabled or not
    // connected.
    if (link != nullptr && link->Enabled() && link->Connected()) {
      link->PostToServer(static_cast<uint32_t>(command), payload);
    }
  });
  // Lines that carry a table name from the wire: control bytes replaced so a
  // peer cannot forge log lines.
  tables->registry.SetLog([this](const std::string& line) {
    if (cl* link = link_ptr_.load()) link->WriteLinkLog(ReplaceControlBytes(line));
  });
  return tables;
}

bool datab::CameraTablePresent() {
  MutexLock lock(table_lock_);
  return tables_->CamerasPresent();
}

bool datab::TakeRequestsRefresh() {
  MutexLock lock(table_lock_);
  return tables_->TakeRequestsRefresh();
}

// The caller holds table_lock_ (ShutDown takes it); the registry is emptied while the Tables
// object itself stays.
void datab::ReleaseTables() { tables_->registry.Reset(); }

// ---- LinkHost: table handlers ------------------------------------------------------

size_t datab::LoadSnapshot(std::string_view bytes) {
  size_t read = 0;
  {
    MutexLock lock(table_lock_);
    read = tables_->registry.LoadSnapshot(bytes).bytes_read;
  }
  // Woken after the lock is released, so the idle pass that wakes finds the loaded tables and can
  // take FlagRefresh or the camera table at once.
  Wake();
  return read;
}

void datab::ApplyRecordUpdate(std::string_view payload) {
  {
    MutexLock lock(table_lock_);
    tables_->registry.HandleRecordUpdate(payload);
  }
  Wake();
}

// Unlike the other handlers, this one and AddTables do not Wake the coordinator; their effects
// wait for its next pass.
int datab::ApplyEditDone(std::string_view table_name) {
  MutexLock lock(table_lock_);
  return tables_->registry.HandleEditDone(table_name);
}

void datab::AddTables(std::string_view list_text) {
  MutexLock lock(table_lock_);
  tables_->registry.AddTables(list_text);
}

void datab::ResetTables() {
  {
    MutexLock lock(table_lock_);
    tables_->registry.Reset();
  }
  Wake();
}

void datab::ApplyDeletionNotice(const std::string& table_name, int32_t n_abs) {
  {
    MutexLock lock(table_lock_);
    tables_->registry.HandleDeletionNotice(table_name, n_abs);
  }
  Wake();
}

}  // namespace korvel
