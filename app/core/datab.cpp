#include "app/core/datab.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/core/close_request.h"
#include "app/core/datab_tables.h"
#include "link/session/archive_chunk.h"
#include "platform/byte_io.h"
#include "platform/settings.h"
#include "platform/thread_failure.h"
#include "platform/tick.h"

namespace korvel {

datab::datab(MainWindowPort& window, Options options)
    : window_(window), options_(std::move(options)) {
  options_.link.base_dir = options_.base_dir;
  tables_ = MakeTables();
}

datab::~datab() {
  RequestTerminate();
  if (thread_.joinable()) thread_.join();
  // The link and probe threads were joined by the coordinator thread; their
  // objects live until here, so the main window may read link() to the end.
  link_ptr_.store(nullptr);
  link_.reset();
  probe_.reset();
}

void datab::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void datab::RequestTerminate() {
  terminate_.store(true);
  Wake();
}

void datab::Wake() {
  {
    MutexLock lock(wake_mu_);
    wake_ = true;
  }
  wake_cv_.notify_one();
}

void datab::WaitIdle(int64_t wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  MutexLock lock(wake_mu_);
  while (!wake_ && !terminate_.load()) {
    if (wake_cv_.wait_until(wake_mu_, until) == std::cv_status::timeout) break;
  }
  wake_ = false;
}

void datab::WaitForEnd(const std::function<void()>& serve) {
  while (!finished_.load()) {
    if (serve) serve();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (thread_.joinable()) thread_.join();
}

int64_t datab::NowMs() const { return options_.clock_ms ? options_.clock_ms() : SteadyMs(); }

bool datab::PutInbound(std::string_view message) {
  const bool accepted = inbound_.Put(message);
  if (accepted) Wake();
  return accepted;
}

std::array<uint8_t, 512> datab::ServerSettings() const {
  MutexLock lock(settings_mu_);
  return settings_block_;
}

// ---- the coordinator thread -------------------------------------------------

void datab::Run() {
  pthread_setname_np(pthread_self(), "datab");
  // Start-up, then passes until RequestTerminate; the thread's one catch
  // (platform/thread_failure.h) holds both.
  bool started = false;
  do {
    try {
      if (!started) {
        StartUp();
        started = true;
      } else {
        Pass();
      }
    } catch (...) {
      LogFailure(CurrentFailureText());
      if (!started) break;  // as if terminated
    }
  } while (!terminate_.load());
  ShutDown();
  finished_.store(true);
}

void datab::LogFailure(const std::string& what) {
  if (cl* link = link_ptr_.load()) {
    link->WriteLinkLog(ThreadFailureLogText("datab", what));
  } else {
    std::fprintf(stderr, "korvel: datab: %s\n", what.c_str());
  }
}

void datab::StartUp() {
  {
    MutexLock lock(settings_mu_);
    settings_block_.fill(0);
  }
  settings_received_.store(false);
  // The tick clock needs no calibration here, but the one-second pause
  // stays: it delays the link's start as the program always has.
  if (options_.calibration_ms > 0) {
    const int64_t until = SteadyMs() + options_.calibration_ms;
    while (!terminate_.load() && SteadyMs() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  probe_ = std::make_unique<pingc>(options_.probe_connect_timeout_ms);
  probe_->Start();
  {
    // Both are handed the tables under the lock that guards them, and take
    // it again around every use.
    MutexLock lock(table_lock_);
    reconciler_ = std::make_unique<RequestReconciler>(table_lock_, *tables_, window_);
    prober_ = std::make_unique<ProbeScheduler>(
        table_lock_, *tables_, *probe_, [this] { return NowMs(); }, [] { return NowDateTime(); });
  }

  window_.RunOnMainThread([this] {
    archive_.archive_date = NowDateTime();
    LoadArchiveYear();
    window_.ShowArchiveYear(ArchiveYear());
  });

  link_ = std::make_unique<cl>(*this, options_.link);
  link_->SetEnabled(true);
  link_ptr_.store(link_.get());
  link_->Start();

  video_place_.store(
      Settings::Load(options_.base_dir + "korvel.ini").ReadInteger("main", "VideoPlace", 1));

  const int64_t start = NowMs();
  reconcile_job_ = PeriodicJob(kReconcilePeriodMs, start);
  probe_job_ = PeriodicJob(kProbePeriodMs, start);
}

void datab::Pass() {
  bool idle = true;
  // Drain the inbound queue; a zero-length message ends the drain.
  while (true) {
    RingQueue::Taken taken = inbound_.Take();
    if (!taken.delivered) break;
    idle = false;
    Dispatch(taken.bytes);
  }
  const int64_t now = NowMs();
  if (reconcile_job_.Due(now)) {
    prober_->ExpirePending();
    reconciler_->Reconcile(video_place_.load());
  }
  if (CameraTablePresent() && probe_job_.Due(now)) prober_->Step();
  if (TakeRequestsRefresh()) reconciler_->Reconcile(video_place_.load());
  if (idle) {
    // Until the next job is due, or a wake-up (inbound message, table
    // change); never less than 1 ms.
    const int64_t after = NowMs();
    int64_t wait_ms = reconcile_job_.RemainingMs(after);
    if (CameraTablePresent()) wait_ms = std::min(wait_ms, probe_job_.RemainingMs(after));
    WaitIdle(std::clamp<int64_t>(wait_ms, 1, kReconcilePeriodMs));
  }
  ++pass_counter_;
}

void datab::ShutDown() {
  // Wake the probe thread and cut its connect short; shut the link's socket
  // down so a blocked read or send returns; then wait for both, so nothing
  // uses the tables or the locks once they are released. The main thread
  // keeps serving the link's hand-offs meanwhile (WaitForEnd).
  if (probe_) probe_->RequestTerminate();
  if (link_) link_->RequestTerminate();
  if (probe_) probe_->Join();
  if (link_) link_->Join();
  MutexLock lock(table_lock_);
  ReleaseTables();
}

void datab::Dispatch(std::string_view message) {
  if (message.size() < 2) return;  // no code: discarded
  const uint8_t low = static_cast<uint8_t>(message[0]);
  if (low == kCloseRequestLowByte) reconciler_->HandleCloseRequest(message, video_place_.load());
}

void datab::SendTableChange(uint32_t command, std::string_view data) {
  cl* link = link_ptr_.load();
  if (link == nullptr) return;
  link->PostToServer(command, data);
  link->PollWithin(kPollAfterTableChangeMs);
}

// ---- the link, for the main window ------------------------------------------

bool datab::LinkConnected() const {
  const cl* link = link_ptr_.load();
  return link != nullptr && link->Connected();
}

DateTime datab::ServerClockOffset() const {
  const cl* link = link_ptr_.load();
  return link != nullptr ? link->ServerClockOffset() : 0.0;
}

void datab::PostCameraEvent(std::string_view record) {
  if (cl* link = link_ptr_.load()) link->PostToServer(msgCameraEvent, record);
}

void datab::PollWithin(uint32_t ms) {
  if (cl* link = link_ptr_.load()) link->PollWithin(ms);
}

bool datab::RequestCameraClose(const std::string& name, const std::string& url, int32_t n_obj) {
  return PutInbound(BuildCloseRequest(CloseRequest{name, url, n_obj}));
}

// ---- main-window side ----------------------------------------------------------

void datab::LoadArchiveYear() {
  korvel::LoadArchiveYear(options_.base_dir, ArchiveYear(), &archive_);
}

int datab::ArchiveYear() const {
  CalendarFields f;
  if (DecodeDateTime(archive_.archive_date, &f)) return f.year;
  DecodeDateTime(NowDateTime(), &f);
  return f.year;
}

// ---- LinkHost ------------------------------------------------------------------

void datab::RunOnMainThread(std::function<void()> work) {
  window_.RunOnMainThread(std::move(work));
}

void datab::SetLinkUp(bool up) { window_.SetLinkUp(up); }

void datab::ActivityTick() {
  const uint8_t next = static_cast<uint8_t>(activity_.load() + 1);
  activity_.store(next > 15 ? 0 : next);
  window_.RepaintStatus();
}

void datab::RepaintStatus() { window_.RepaintStatus(); }

void datab::ReloadArchiveYear() {
  LoadArchiveYear();
  {
    MutexLock lock(archive_.mutex);
    archive_.active = true;
  }
  archive_.dirty.store(true);
}

void datab::ApplyArchiveChunk(const ArchiveChunkHeader& header, std::string_view blocks) {
  MutexLock lock(archive_.mutex);
  ArchiveChunkTarget target;
  target.name = archive_.name;
  target.temp_dir = options_.base_dir + "temp/";
  target.pool = &archive_.pool;
  target.records = &archive_.records;
  target.index = &archive_.index;
  target.rows_empty = archive_.archive_rows.empty();
  korvel::ApplyArchiveChunk(header, blocks, &target);
  if (target.header_changed) archive_.kind = target.kind;
  if (target.header_read) {
    archive_.header_length = target.header_length;
    archive_.year = target.year;
  }
  if (target.dirty) archive_.dirty.store(true);
}

void datab::StoreServerSettings(std::string_view block) {
  if (block.size() != kServerSettingsSize) return;
  {
    MutexLock lock(settings_mu_);
    std::memcpy(settings_block_.data(), block.data(), kServerSettingsSize);
  }
  settings_received_.store(true);
}

bool datab::ArchiveSizesForPoll(ArchiveSizes* out) {
  ArchivePollSizes sizes;
  if (!ReadArchivePollSizes(archive_, &sizes)) return false;
  auto clamp = [](size_t n) { return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)); };
  out->name = sizes.name;
  out->pool_bytes = clamp(sizes.pool_size);
  out->record_bytes = clamp(sizes.records_size);
  out->index_bytes = clamp(sizes.index_size);
  return true;
}

}  // namespace korvel
