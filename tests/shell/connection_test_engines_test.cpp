#include "connect/engines/LocalFolderConnectorEngine.h"
#include "database/session/SQLConnectorEngine.h"
#include "dynamo/DynamoDBConnectorEngine.h"
#include "files/backends/FTPEngine.h"
#include "files/backends/SFTPEngine.h"
#include "scm/GitRepositoryConnectorEngine.h"
#include "scm/SVNConnectorEngine.h"
#include "ssh/SSHConnectorEngine.h"
#include "window/OrvelApp.h"

#include <gtest/gtest.h>

namespace connection_test_engines_test {

template <typename Engine>
bool isA(ConnectionKind kind) {
    return dynamic_cast<Engine*>(connectorEngine(kind).get()) != nullptr;
}

// Through start-up's own registration, where each area registers the engines of its kinds.
TEST(ConnectionTestEngines, EveryAreaRegistersItsKinds) {
    OrvelApp::registerAreas();
    EXPECT_TRUE(isA<SSHConnectorEngine>(ConnectionKind::ssh));
    EXPECT_TRUE(isA<SFTPEngine>(ConnectionKind::sftp));
    EXPECT_TRUE(isA<FTPEngine>(ConnectionKind::ftp));
    EXPECT_TRUE(isA<LocalFolderConnectorEngine>(ConnectionKind::localFolder));
    EXPECT_TRUE(isA<GitRepositoryConnectorEngine>(ConnectionKind::gitRepository));
    EXPECT_TRUE(isA<SVNConnectorEngine>(ConnectionKind::svnWorkingCopy));
    EXPECT_TRUE(isA<DynamoDBConnectorEngine>(ConnectionKind::dynamodb));
    for (const SQLEngine engine : SQLEngine::allCases()) {
        // A kind this build cannot use has no engine at all; every other one gets its own.
        const auto tester = connectorEngine(engine.kind());
        if (!tester) continue;
        const auto* sql = dynamic_cast<SQLConnectorEngine*>(tester.get());
        ASSERT_NE(sql, nullptr) << engine.rawValue().toStdString();
        EXPECT_EQ(sql->engine(), engine);
    }
    EXPECT_TRUE(isA<SQLConnectorEngine>(ConnectionKind::postgres));
    EXPECT_TRUE(isA<SQLConnectorEngine>(ConnectionKind::sqlite));
}

}  // namespace connection_test_engines_test
