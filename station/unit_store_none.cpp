// A build without a database client (KB_DATABASE=OFF): every --db is refused with
// the reason, the rest of the station is the same.
#include "platform/host_name.h"
#include "station/unit_store.h"


namespace kbt {
namespace {

const char kNoDatabase[] =
    "this build has no database support (it was built with KB_DATABASE=OFF)";

}  // namespace

std::unique_ptr<UnitStore> StartUnitStore(const UnitStoreOptions&, const std::string&,
                                          std::string& error, StoreRefusal& refusal) {
  error = kNoDatabase;
  refusal = StoreRefusal::NoSupport;
  return nullptr;
}

const char* MissingDatabaseSupport() {
  return kNoDatabase;
}

std::string HostName() {
  return platform::HostName();
}

std::string HideConninfoPasswords(int, char**) {
  return {};  // --db is refused in this build
}

std::string MaskedConninfo(const std::string& conninfo) {
  return conninfo.empty() ? conninfo : "***";
}

std::string PushLog(const UnitStoreOptions&, const std::string&, PushCounts& counts,
                    StoreRefusal& refusal, const std::function<void(std::size_t)>&) {
  counts = {};
  refusal = StoreRefusal::NoSupport;
  return kNoDatabase;
}

std::string CheckLog(const UnitStoreOptions&, const std::string&, CheckCounts& counts,
                     StoreRefusal& refusal) {
  counts = {};
  refusal = StoreRefusal::NoSupport;
  return kNoDatabase;
}

std::string Summarize(const std::string&, const std::string&, const std::string&,
                      std::vector<SummaryRow>& rows, StoreRefusal& refusal) {
  rows.clear();
  refusal = StoreRefusal::NoSupport;
  return kNoDatabase;
}

}  // namespace kbt
