// The runtime's locale environment. Until the locale library is connected,
// every mode sets up with no locales and no converters: text is handled as
// single-byte and passed through unconverted.
#include "values/xnvenv.h"

#include <atomic>

#include "platform/thread.h"
#include "runtime/tls.h"

__attribute__((visibility("default"))) xnv_env_rec xnv_env = {XNV_CLIENT, 0, nullptr,
                                                                          nullptr, nullptr,
                                                                          nullptr, nullptr};

namespace {
// Modes whose set-up has run. Read without the lock on the entry path, so
// threads do not serialise on localemtx once a mode is ready.
std::atomic<int> ready_modes{0};
}  // namespace

int xnv_envinit(int mode) {
  if (mode != XNV_CLIENT && mode != XNV_SERVER && mode != XNV_DATABASE)
    return setlcerrno(-23111);
  if ((ready_modes.load(std::memory_order_acquire) & mode) != 0) return 0;
  qvr::plat::MutexGuard g(localemtx);
  if (!g.ok()) return setlcerrno(-1812);
  if ((ready_modes.load(std::memory_order_relaxed) & mode) != 0) return 0;
  ready_modes.fetch_or(mode, std::memory_order_release);
  return 0;
}
