#include <atomic>

#include "platform/job.h"

namespace platform {
namespace {
std::atomic<JobHandle> g_installer_job{0};
}  // namespace

JobHandle installer_job() { return g_installer_job.load(); }

JobHandle exchange_installer_job(JobHandle job) { return g_installer_job.exchange(job); }

}  // namespace platform
