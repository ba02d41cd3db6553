// Oracle: the family stays, but this build carries no Oracle client, so a connect answers that
// plainly and the client is not offered in QXSQLDrivers.
#include "sql/sql_driver.h"

namespace qx::sql {

namespace {

constexpr std::string_view kUnavailable = "The Oracle client is not available in this build.";
constexpr std::string_view kUnavailableHint =
    "Oracle connections need Oracle's client libraries, which this build does not include.";

class OracleDriver final : public Driver {
public:
    std::string_view name() const override { return "oracle"; }
    bool listed() const override { return false; }
    std::string_view prepareHint() const override { return kUnavailableHint; }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams&) override {
        return Error(std::string(kUnavailable));
    }
};

}  // namespace

std::shared_ptr<Driver> makeOracleDriver() { return std::make_shared<OracleDriver>(); }

}  // namespace qx::sql
