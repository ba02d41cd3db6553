// An item or attribute of a DynamoDB table as a document: its text and stamps, saves with their
// conditions, conflicts with another client, refusals that send nothing, re-typing and a failed
// read-back. dynalite behind a recording proxy; a second engine straight at dynalite plays the
// other client.

#include "DynamoTabSupport.h"

#include "dynamo/DynamoItemEvents.h"
#include "dynamo/DynamoJSONReader.h"
#include "dynamo/DynamoValueDocumentBackend.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "support/SteppedDelayScheduler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <QTextCursor>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace dynamo_item_document_test {

using namespace dynamotab;
using Backend = DynamoValueDocumentBackend;
using Kind = DocumentError::Kind;
using SaveResult = DocumentBackend::SaveResult;
using StatResult = DocumentBackend::StatResult;

// Waits up to a minute while the event loop runs, so work that has to come back to this thread can
// finish; blocking on the future would hold that up. A future that ends without a result gives
// T{}.
template <typename T>
T waited(QFuture<T> f) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 60000));
    return f.resultCount() ? f.result() : T{};
}

// Leaves the hint at its default. FailedRequestsAreMapped compares an error that carries a hint
// with one made here and then checks the hint on its own, so equality rests on the kind and
// message.
DocumentError err(Kind kind, const QString& message) {
    DocumentError e;
    e.kind = kind;
    e.message = message;
    return e;
}

// Text for the failure output of an assertion: a save that was expected to succeed shows the error
// it gave instead.
std::string describe(const SaveResult& r) {
    if (const auto* e = std::get_if<DocumentError>(&r)) return "error: " + e->message.toStdString();
    return "saved";
}

// Gives each test a table of its own. The tab and its documents talk to proxy_, which counts,
// records and can answer or delay requests; put, stored and removeItem go straight to dynalite_
// and so stay out of the proxy's counts.
class ItemDocumentTest : public TabFixture {
protected:
    // The proxy is made last, as it forwards to the endpoint found before it. The table is created
    // directly, so that request is not among the recorded ones.
    void SetUp() override {
        TabFixture::SetUp();
        dynalite_ = dynaliteEndpoint();
        table_ = uniqueName("doc");
        ASSERT_TRUE(createTable(dynalite_, table_));
        proxy_ = std::make_unique<Proxy>(dynalite_);
    }
    // The model goes first because its requests run through the proxy; the base fixture is taken
    // down last.
    void TearDown() override {
        model_.reset();
        proxy_.reset();
        TabFixture::TearDown();
    }

    // Puts the rows and opens the tab on the table through the proxy.
    void open(const std::vector<DynamoItem>& rows, const QString& access = QStringLiteral("readWrite")) {
        for (const DynamoItem& r : rows) ASSERT_TRUE(put(dynalite_, table_, r));
        model_ = ready(proxy_->endpoint(), access);
        ASSERT_TRUE(finished(model_->selectTable(table_)));
        // source() looks for rows in items(), so all of them have to be loaded before a document
        // is made.
        ASSERT_EQ(model_->items().size(), rows.size());
    }
    // The document of the row with this pk (and sk "a").
    std::shared_ptr<Backend> source(int pk, const std::optional<QString>& attribute) {
        // Searches by key, because the table does not return rows in the order they were put. The
        // rows are the ones the tab holds, so a document made after another client's change can
        // still start from the old value.
        const std::vector<DynamoItem>& items = model_->items();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].at(QStringLiteral("pk")) == V::number(QString::number(pk))) {
                std::optional<Backend> b = model_->documentBackend(int(i), attribute);
                EXPECT_TRUE(b);
                // The document is a copy of its own, so a test may change its config, path or
                // connectionID without touching the model.
                return b ? std::make_shared<Backend>(*b) : nullptr;
            }
        ADD_FAILURE() << "no row " << pk;
        return nullptr;
    }
    // Saves over the loaded stamp.
    static SaveResult save(const Backend& b, const QByteArray& text, bool overwrite = false) {
        // The stamp of the original stands for the state the person opened. The save compares it
        // with what the table holds now, unless overwrite is set.
        return waited(b.save(text, Backend::stamp(b.original), DocumentPayload{}, overwrite));
    }
    // The item as the other client reads it.
    std::optional<DynamoItem> stored(int pk, const QString& sk = QStringLiteral("a")) {
        const DynamoItem key{{QStringLiteral("pk"), V::number(QString::number(pk))},
                             {QStringLiteral("sk"), V::string(sk)}};
        // An absent item is a successful reply that holds nullopt. A failed request gives nullopt
        // too, but is reported as a test failure first.
        const DynamoOutcome<std::optional<DynamoItem>> got =
            orveltest::resultOf(engineAt(dynalite_).getItem(table_, key));
        EXPECT_TRUE(got.ok());
        return got.ok() ? *got.value : std::nullopt;
    }
    void removeItem(int pk) {
        const DynamoItem key{{QStringLiteral("pk"), V::number(QString::number(pk))},
                             {QStringLiteral("sk"), V::string("a")}};
        ASSERT_TRUE(orveltest::resultOf(engineAt(dynalite_).deleteItem(table_, key)).ok());
    }
    // Runs `change` as the other client once, just before the first request of the operation
    // passes the proxy.
    void before(const QString& operation, std::function<void()> change) {
        // The script outlives this call, so the flag is shared with it. exchange returns the
        // earlier value, so just the first matching request runs the change; the nullopt then lets
        // the request go on to dynalite, which by that time has the change.
        auto once = std::make_shared<std::atomic<bool>>(false);
        proxy_->setScript([operation, change, once](const QString& op, const Json&) -> std::optional<HttpStub::Action> {
            if (op == operation && !once->exchange(true)) change();
            return std::nullopt;
        });
    }
    // The conflict message as the person sees it, with the table's name in it.
    QString changedText() const {
        return QStringLiteral("This changed in ") + table_ + QStringLiteral(" after it was opened.");
    }

    QString dynalite_;
    QString table_;
    std::unique_ptr<Proxy> proxy_;
    std::unique_ptr<DynamoDBTabModel> model_;
};

TEST(ItemDocumentText, TextStampsAndLoad) {
    // No connection and no config are needed here: load and the stamps work from the target and
    // the original value alone.
    Backend b;
    b.target = Backend::Target::wholeItem();
    b.original = V::map({{QStringLiteral("id"), V::string(QStringLiteral("a1"))},
                         {QStringLiteral("n"), V::number(QStringLiteral("42"))},
                         {QStringLiteral("tags"), V::stringSet({QStringLiteral("x"), QStringLiteral("y")})}});
    // The text is plain JSON, not DynamoDB's typed form: two spaces of indent, the number without
    // quotes and the set as an array. A save therefore has to find the types again from the
    // original.
    const QByteArray text = "{\n  \"id\": \"a1\",\n  \"n\": 42,\n  \"tags\": [\n    \"x\",\n    \"y\"\n  ]\n}";
    const DocumentBackend::LoadResult loaded = waited(b.load());
    ASSERT_TRUE(std::holds_alternative<LoadedDocument>(loaded));
    EXPECT_EQ(std::get<LoadedDocument>(loaded).data, text);
    const DocumentStamp stamp = std::get<LoadedDocument>(loaded).stamp;
    // The stamp is derived from the document's text: its length in bytes and its SHA-256. Two
    // values with the same text have the same stamp.
    EXPECT_EQ(stamp.size, text.size());
    EXPECT_EQ(stamp.entityTag, QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(stamp.modified || stamp.versionID || stamp.mode || stamp.fileIdentifier);

    const struct {
        QString value;
        QByteArray text;
    } quoting[] = {
        {QStringLiteral("a\"b\\c"), R"("a\"b\\c")"},
        {QStringLiteral("l\nf\tt\rr"), R"("l\nf\tt\rr")"},
        {QString(QChar(1)) + QChar(0x1f), R"("\u0001\u001F")"},
        {QStringLiteral("a/b é"), "\"a/b \xc3\xa9\""},
    };
    for (const auto& c : quoting) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Backend::documentData(V::string(c.value)), c.text);
    }

    // Members in another order are the same map, so the same stamp.
    const auto typed = [](const char* json) { return V::map(V::itemFromDynamoJSON(Json::parse(json))); };
    EXPECT_EQ(Backend::stamp(typed(R"({"b": {"N": "1"}, "a": {"M": {"y": {"S": "1"}, "x": {"BOOL": true}}}})")),
              Backend::stamp(typed(R"({"a": {"M": {"x": {"BOOL": true}, "y": {"S": "1"}}}, "b": {"N": "1"}})")));
    // Numbers are compared by their text: 1 and 1.0 are equal in value, yet count as a change.
    EXPECT_NE(Backend::stamp(V::number(QStringLiteral("1"))), Backend::stamp(V::number(QStringLiteral("1.0"))));
}

TEST_F(ItemDocumentTest, LoadSendsNothingAndStatReadsTheTarget) {
    // The attribute "gone" is there as null, so that it can be removed later and the two states
    // compared.
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}, {QStringLiteral("gone"), V::null()}})});
    const std::shared_ptr<Backend> attribute = source(1, QStringLiteral("n"));
    const std::shared_ptr<Backend> whole = source(1, std::nullopt);
    const std::shared_ptr<Backend> gone = source(1, QStringLiteral("gone"));
    const std::optional<Backend> fresh = model_->newItemBackend();
    ASSERT_TRUE(attribute && whole && gone && fresh);
    // The identity joins the connection, the origin with the table's name, and the path. The
    // editor session uses it to tell whether a document is already open.
    EXPECT_EQ(attribute->identity(),
              (DocumentIdentity{DocumentProvider::cellValue, model_->connection()->id(),
                                QStringLiteral("Orders DB · ") + table_, std::nullopt, attribute->path}));
    const DocumentCapabilities caps = attribute->capabilities();
    EXPECT_TRUE(caps.canWrite);
    EXPECT_EQ(caps.conflictDetection, DocumentConflictDetection::entityTag);
    EXPECT_TRUE(caps.atomicReplacement);
    EXPECT_FALSE(caps.readOnlyReason);

    // Counted after the tab has loaded, so the difference is what the documents themselves send.
    // The load uses the value the tab already has, and a new item has nothing in the table to ask
    // for.
    const int before = proxy_->total();
    const DocumentBackend::LoadResult loaded = waited(attribute->load());
    ASSERT_TRUE(std::holds_alternative<LoadedDocument>(loaded));
    EXPECT_EQ(std::get<LoadedDocument>(loaded).data, QByteArray("42"));
    EXPECT_EQ(std::get<std::optional<DocumentStamp>>(waited(fresh->stat())), Backend::stamp(fresh->original));
    EXPECT_EQ(proxy_->total(), before);

    // The other client drops "gone": its stamp stays that of null.
    ASSERT_TRUE(put(dynalite_, table_, row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}})));
    // stat looks at the target alone: the document of "n" does not notice that "gone" went away,
    // while the one of the whole item does.
    EXPECT_EQ(std::get<std::optional<DocumentStamp>>(waited(attribute->stat())), Backend::stamp(V::number("42")));
    EXPECT_EQ(std::get<std::optional<DocumentStamp>>(waited(gone->stat())), Backend::stamp(V::null()));
    EXPECT_EQ(std::get<std::optional<DocumentStamp>>(waited(whole->stat())), Backend::stamp(V::map(*stored(1))));
    // One read for each of the three stats above. The comparison through stored() goes past the
    // proxy and adds none.
    EXPECT_EQ(proxy_->count(QStringLiteral("GetItem")), 3);
}

TEST_F(ItemDocumentTest, SavesWriteOnceAndAnnounceTheItem) {
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}}),
          row(2, QStringLiteral("a"), {{QStringLiteral("n"), V::number("1")}})});
    // One announcement with copies of its arguments, since the references passed to the slot need
    // not outlive the call.
    struct Heard {
        std::optional<QUuid> connection;
        QString table;
        DynamoItem item;
        bool created = false;
        bool onGuiThread = false;
    };
    std::vector<Heard> heard;
    QObject receiver;
    // The receiver ties the connection to this test: it is destroyed before the vector the lambda
    // writes to. Its thread also decides where the slot runs, which the last field records.
    QObject::connect(
        &DynamoItemEvents::shared(), &DynamoItemEvents::itemDidChange, &receiver,
        [&](const std::optional<QUuid>& c, const QString& t, const DynamoItem& item, bool created) {
            heard.push_back({c, t, item, created, QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
    const QUuid id = model_->connection()->id();

    // One attribute: one UpdateItem, on condition that the item exists and still holds 42.
    const std::shared_ptr<Backend> n = source(1, QStringLiteral("n"));
    SaveResult saved = save(*n, "43");
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
    EXPECT_EQ(std::get<SaveReceipt>(saved).stamp, Backend::stamp(V::number("43")));
    EXPECT_TRUE(std::get<SaveReceipt>(saved).wasAtomic);
    EXPECT_TRUE(std::get<SaveReceipt>(saved).warnings.isEmpty());
    // The proxy keeps the bodies it passed on, so the write can be compared as sent, and the count
    // shows that the save wrote once.
    const std::vector<Json> updates = proxy_->bodies(QStringLiteral("UpdateItem"));
    ASSERT_EQ(updates.size(), 1u);
    // The condition asks two things: that the item exists, since an UpdateItem would otherwise
    // create it, and that the attribute still has its old value. Names go through # placeholders,
    // so an attribute called like a reserved word works too.
    const Json want{{"TableName", table_.toStdString()},
                    {"Key", {{"pk", {{"N", "1"}}}, {"sk", {{"S", "a"}}}}},
                    {"UpdateExpression", "SET #target = :value"},
                    {"ConditionExpression", "attribute_exists(#partition) AND #target = :old"},
                    {"ExpressionAttributeNames", {{"#target", "n"}, {"#partition", "pk"}}},
                    {"ExpressionAttributeValues", {{":value", {{"N", "43"}}}, {":old", {{"N", "42"}}}}}};
    EXPECT_EQ(updates[0], want) << updates[0].dump();
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("43"));
    // The announcement may arrive through the event loop after the save is done, so it is waited
    // for and not expected at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 1; }, 60000));
    EXPECT_EQ(heard[0].connection, id);
    EXPECT_EQ(heard[0].table, table_);
    EXPECT_EQ(heard[0].item, *stored(1));
    EXPECT_FALSE(heard[0].created);
    EXPECT_TRUE(heard[0].onGuiThread);

    // The whole item with only other attributes changed: one PutItem.
    const std::shared_ptr<Backend> whole = source(2, std::nullopt);
    // The keys are typed unchanged, so this is a save of the same item: "n" goes from 1 to 5 and
    // "note" is added. The UpdateItem count stays at the one from the save above.
    saved = save(*whole, R"({"pk": 2, "sk": "a", "n": 5, "note": "new"})");
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
    EXPECT_EQ(proxy_->count(QStringLiteral("PutItem")), 1);
    EXPECT_EQ(proxy_->count(QStringLiteral("UpdateItem")), 1);
    const std::optional<DynamoItem> two = stored(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->at(QStringLiteral("note")), V::string("new"));
    // The receipt's stamp is that of the item as stored, not of the text as typed, so the next
    // save has something true to compare with.
    EXPECT_EQ(std::get<SaveReceipt>(saved).stamp, Backend::stamp(V::map(*two)));

    // A new item with keys of its own: created, and announced as created.
    const std::optional<Backend> fresh = model_->newItemBackend();
    ASSERT_TRUE(fresh);
    saved = save(*fresh, R"({"pk": 7, "sk": "n", "note": "hi"})");
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
    const std::optional<DynamoItem> seven = stored(7, QStringLiteral("n"));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->at(QStringLiteral("note")), V::string("hi"));
    EXPECT_EQ(std::get<SaveReceipt>(saved).stamp, Backend::stamp(V::map(*seven)));
    // The three announcements so far are the attribute, the whole item and the new item, so index
    // 2 is the created one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 3; }, 60000));
    EXPECT_TRUE(heard[2].created);
    EXPECT_EQ(heard[2].item, *seven);
    EXPECT_TRUE(heard[2].onGuiThread);

    // The same keys again: the create's condition refuses.
    saved = save(*fresh, R"({"pk": 7, "sk": "n"})");
    ASSERT_TRUE(std::holds_alternative<DocumentError>(saved));
    EXPECT_EQ(std::get<DocumentError>(saved),
              err(Kind::unsupported, QStringLiteral("An item with these keys already exists.")));
    // The first item's note is still there, so the second create did not replace it.
    EXPECT_EQ(stored(7, QStringLiteral("n"))->count(QStringLiteral("note")), 1u);
}

TEST_F(ItemDocumentTest, ChangesOfAnotherClientAreNotOverwritten) {
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}, {QStringLiteral("gone"), V::null()}}),
          row(2, QStringLiteral("a"), {{QStringLiteral("n"), V::number("1")}})});
    const std::shared_ptr<Backend> n = source(1, QStringLiteral("n"));
    const std::shared_ptr<Backend> gone = source(1, QStringLiteral("gone"));
    const std::shared_ptr<Backend> whole = source(2, std::nullopt);

    // Changed before the save: refused, then written when the person overwrites.
    ASSERT_TRUE(put(
        dynalite_, table_,
        row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("50")}, {QStringLiteral("gone"), V::null()}})));
    // The document was opened at 42 and the table now holds 50, so the stamps differ and nothing
    // is written.
    SaveResult saved = save(*n, "43");
    ASSERT_TRUE(std::holds_alternative<DocumentError>(saved));
    EXPECT_EQ(std::get<DocumentError>(saved), err(Kind::conflict, changedText()));
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("50"));
    // With overwrite the stamp from the opening no longer counts, and 43 replaces the other
    // client's 50.
    saved = save(*n, "43", true);
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("43"));

    // An attribute shown as null and since removed: nothing changed that the document shows.
    ASSERT_TRUE(put(dynalite_, table_, row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("43")}})));
    // Null and absent have the same document text and so the same stamp. The save goes through and
    // adds the attribute again.
    saved = save(*gone, R"("back")");
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
    EXPECT_EQ(stored(1)->at(QStringLiteral("gone")), V::string("back"));

    // Deleted before the save: no stamp, and nothing to save to.
    removeItem(2);
    // An item that is gone gives an empty stamp and not an error, so a caller can tell a deletion
    // from a failed read.
    EXPECT_EQ(std::get<std::optional<DocumentStamp>>(waited(whole->stat())), std::nullopt);
    saved = save(*whole, R"({"pk": 2, "sk": "a", "n": 9})");
    ASSERT_TRUE(std::holds_alternative<DocumentError>(saved));
    EXPECT_EQ(std::get<DocumentError>(saved),
              err(Kind::notFound, QStringLiteral("This item is no longer in ") + table_ + u'.'));
    // A PutItem without a check would have brought the item back.
    EXPECT_FALSE(stored(2));
}

TEST_F(ItemDocumentTest, AnItemDeletedBetweenReadAndWriteIsNotRecreated) {
    // "write" names the request before which the item is removed: an attribute is saved with
    // UpdateItem and a whole item with PutItem, and either would create the item if it had no
    // condition.
    const struct {
        const char* what;
        std::optional<QString> attribute;
        QByteArray text;
        const char* write;
    } cases[] = {
        {"attribute", QStringLiteral("n"), "43", "UpdateItem"},
        {"whole item", std::nullopt, R"({"pk": 1, "sk": "a", "n": 43})", "PutItem"},
    };
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}})});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before removed the item, so it is put back with the value the tab loaded.
        ASSERT_TRUE(put(dynalite_, table_, row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}})));
        const std::shared_ptr<Backend> b = source(1, c.attribute);
        // The save first reads the item and finds it unchanged. The delete lands after that read,
        // so the condition sent with the write is what has to stop it.
        before(QString::fromLatin1(c.write), [this] { removeItem(1); });
        const SaveResult saved = save(*b, c.text);
        ASSERT_TRUE(std::holds_alternative<DocumentError>(saved));
        // The kind is conflict here, while an item already gone at the read gives notFound with
        // another message.
        EXPECT_EQ(std::get<DocumentError>(saved), err(Kind::conflict, QStringLiteral("This item is no longer there.")));
        EXPECT_FALSE(stored(1));
    }
}

// The write holds only while the attribute keeps the value just read: another client's change
// that lands between the read and the write is not overwritten, for every type the condition
// compares (lists and maps keep the existence condition alone).
TEST_F(ItemDocumentTest, AChangeBetweenReadAndWriteIsAConflict) {
    // "original" is what the tab loads, "changed" what the other client puts in between, "text"
    // what the person saves and "written" the value expected after overwriting.
    const struct {
        const char* what;
        std::optional<V> original;  // none: the attribute was removed before the save
        V changed;
        QByteArray text;
        V written;
    } cases[] = {
        {"string", V::string("a"), V::string("b"), R"("c")", V::string("c")},
        {"number", V::number("1"), V::number("2"), "3", V::number("3")},
        {"binary", V::binary("aGk="), V::binary("aGV5"), R"("b2s=")", V::binary("b2s=")},
        {"boolean", V::boolean(true), V::boolean(false), "true", V::boolean(true)},
        {"null", V::null(), V::string("x"), "null", V::null()},
        {"string set", V::stringSet({"x", "y"}), V::stringSet({"x", "z"}), R"(["q"])", V::stringSet({"q"})},
        {"number set", V::numberSet({"1", "2"}), V::numberSet({"3"}), "[4]", V::numberSet({"4"})},
        {"binary set", V::binarySet({"aGk="}), V::binarySet({"aGV5"}), R"(["b2s="])", V::binarySet({"b2s="})},
        {"missing", std::nullopt, V::string("late"), R"("mine")", V::string("mine")},
    };
    // The index is the row's key, so a case finds its row by its number. A case without an
    // original is loaded as null, as the document needs an attribute to open.
    std::vector<DynamoItem> rows;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        rows.push_back(
            row(int(i), QStringLiteral("a"), {{QStringLiteral("v"), cases[i].original.value_or(V::null())}}));
    open(rows);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const int pk = int(i);
        const std::shared_ptr<Backend> b = source(pk, QStringLiteral("v"));
        // The attribute is removed after the document was made. It still reads as null, so the
        // first comparison passes and the write has to be conditional on the attribute being
        // absent. The late value "late" then breaks that condition.
        if (!c.original) ASSERT_TRUE(put(dynalite_, table_, row(pk, QStringLiteral("a"))));
        // The change comes after the save's own read. For the number, the read finds 1 and the
        // stamps agree, the table then gets 2, and the write of 3 is refused.
        before(QStringLiteral("UpdateItem"), [this, pk, &c] {
            EXPECT_TRUE(put(dynalite_, table_, row(pk, QStringLiteral("a"), {{QStringLiteral("v"), c.changed}})));
        });
        SaveResult saved = save(*b, c.text);
        ASSERT_TRUE(std::holds_alternative<DocumentError>(saved)) << describe(saved);
        EXPECT_EQ(std::get<DocumentError>(saved), err(Kind::conflict, changedText()));
        // The other client's value is still in place after the refusal.
        EXPECT_EQ(stored(pk)->at(QStringLiteral("v")), c.changed);
        // Overwriting compares with the value read now, which holds.
        proxy_->setScript({});
        // The script is gone by now, so nothing changes between this read and write. The condition
        // holds, although the document's stamp is still the old one.
        saved = save(*b, c.text, true);
        ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
        EXPECT_EQ(stored(pk)->at(QStringLiteral("v")), c.written);
    }
}

TEST_F(ItemDocumentTest, RefusalsSendNothing) {
    open({row(1, QStringLiteral("a"),
              {{QStringLiteral("tags"), V::stringSet({"x", "y"})}, {QStringLiteral("s"), V::string("t")}})});
    // The message names the first key at fault, which is the sort key in both cases that use it.
    const QString keyHint = QStringLiteral("A key can't be changed here, and sk is one.");
    // The reader's own message goes into the expected text, so this test pins the sentence around
    // it and not the wording of the parser.
    const V::ParseResult bad = DynamoJSONReader::read("{\"a\": 1,}");
    ASSERT_FALSE(bad.ok());
    // Which document a case saves: one attribute of row 1, the whole of row 1, or a new item.
    enum class Doc { attribute, whole, fresh };
    // The refusals fall into three groups: a changed or omitted key, a value DynamoDB cannot hold,
    // and text that is no item. An empty set nested in an item is named by its attribute, while
    // one that is the document itself is called "this value".
    const struct {
        const char* what;
        Doc doc;
        QString attribute;
        QByteArray text;
        Kind kind;
        QString message;
    } cases[] = {
        {"key attribute", Doc::attribute, "pk", "2", Kind::readOnly, "A key attribute can't be edited here."},
        {"sort key left out", Doc::whole, {}, R"({"pk": 1, "s": "t"})", Kind::readOnly, keyHint},
        {"sort key changed", Doc::whole, {}, R"({"pk": 1, "sk": "b"})", Kind::readOnly, keyHint},
        {"empty set", Doc::attribute, "tags", "[]", Kind::unsupported,
         "A set can't be empty in DynamoDB, and this value is."},
        {"empty set member",
         Doc::whole,
         {},
         R"({"pk": 1, "sk": "a", "tags": []})",
         Kind::unsupported,
         "A set can't be empty in DynamoDB, and tags is."},
        {"invalid JSON", Doc::attribute, "s", "{\"a\": 1,}", Kind::unsupported,
         "This isn't valid JSON. Line 1: " + bad.error.message + "."},
        {"list as item", Doc::whole, {}, "[1]", Kind::unsupported, "An item has to be a JSON object."},
        {"new item without pk",
         Doc::fresh,
         {},
         R"({"sk": "x"})",
         Kind::unsupported,
         "A new item needs its key, and pk is missing."},
        {"new item without keys",
         Doc::fresh,
         {},
         R"({"zz": 1})",
         Kind::unsupported,
         "A new item needs its key, and pk is missing."},
    };
    const int before = proxy_->total();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<Backend> b;
        if (c.doc == Doc::fresh)
            b = std::make_shared<Backend>(*model_->newItemBackend());
        else
            b = source(1, c.doc == Doc::attribute ? std::optional<QString>(c.attribute) : std::nullopt);
        ASSERT_TRUE(b);
        // The key attribute is read-only from the start. The others look writable, because what is
        // wrong with them is in the text and shows at the save. string_view makes this a
        // comparison of the characters and not of two pointers.
        EXPECT_EQ(b->capabilities().canWrite, c.what != std::string_view("key attribute"));
        const SaveResult saved = save(*b, c.text);
        ASSERT_TRUE(std::holds_alternative<DocumentError>(saved));
        EXPECT_EQ(std::get<DocumentError>(saved), err(c.kind, c.message));
    }
    // Not even the read that comes before a write was sent: the text is checked first.
    EXPECT_EQ(proxy_->total(), before);
}

// The connection's access is asked at save time: a document opened while it allowed writes
// saves nothing once it is read-only.
TEST_F(ItemDocumentTest, AReadOnlyConnectionWritesNothing) {
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}})});
    const std::shared_ptr<Backend> n = source(1, QStringLiteral("n"));
    const std::optional<Backend> fresh = model_->newItemBackend();
    ASSERT_TRUE(n && fresh);
    // Taken after both documents were made under readWrite, so the refused saves below must leave
    // it as it is.
    const int before = proxy_->total();
    // An access text this version does not know counts as read-only.
    for (const QString& access : {QStringLiteral("readOnly"), QStringLiteral("noSuchMode")})
        for (const Backend* b : {static_cast<const Backend*>(n.get()), &*fresh}) {
            SCOPED_TRACE(access.toStdString());
            // The mode changes on the connection and not on the documents, so the backends have to
            // look it up when asked.
            model_->connection()->setAccessModeRaw(access);
            const DocumentCapabilities caps = b->capabilities();
            EXPECT_FALSE(caps.canWrite);
            EXPECT_EQ(caps.readOnlyReason, kReadOnlyText);
            // This text would be a valid new item with the key 5, so for the new document the
            // access mode is what refuses it.
            const SaveResult saved = save(*b, R"({"pk": 5, "sk": "a"})");
            ASSERT_TRUE(std::holds_alternative<DocumentError>(saved));
            EXPECT_EQ(std::get<DocumentError>(saved), err(Kind::readOnly, kReadOnlyText));
        }
    EXPECT_EQ(proxy_->total(), before);
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("42"));
    EXPECT_FALSE(stored(5));

    // Allowing writes again is enough for the same document to save: it keeps no refusal from
    // before.
    model_->connection()->setAccessModeRaw(QStringLiteral("readWrite"));
    EXPECT_TRUE(n->capabilities().canWrite);
    const SaveResult saved = save(*n, "43");
    EXPECT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
}

TEST_F(ItemDocumentTest, TextIsRetypedAfterTheOriginal) {
    open({row(1, QStringLiteral("a"),
              {{QStringLiteral("l"), V::list({V::string("a")})},
               {QStringLiteral("ss"), V::stringSet({"a"})},
               {QStringLiteral("mixed"), V::stringSet({"a"})},
               {QStringLiteral("b"), V::binary("aGk=")},
               {QStringLiteral("s"), V::string("x")}})});
    // JSON has neither sets nor binary, so the type of the original decides. The same array
    // becomes a list for "l" and a string set for "ss", and the same base64 text becomes binary
    // for "b" and a string for "s". In "mixed" the number 1 does not fit a string set, so the
    // value becomes a list.
    const struct {
        QString attribute;
        QByteArray text;
        V written;
    } cases[] = {
        {"l", R"(["p", "q"])", V::list({V::string("p"), V::string("q")})},
        {"ss", R"(["p", "q"])", V::stringSet({"p", "q"})},
        {"mixed", R"(["p", 1])", V::list({V::string("p"), V::number("1")})},
        {"b", R"("aGVsbG8=")", V::binary("aGVsbG8=")},
        {"s", R"("aGVsbG8=")", V::string("aGVsbG8=")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute.toStdString());
        // Each case has an attribute of its own, so the saves do not disturb one another's
        // comparison with the loaded value.
        const std::shared_ptr<Backend> b = source(1, c.attribute);
        ASSERT_TRUE(b);
        const SaveResult saved = save(*b, c.text);
        ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
        EXPECT_EQ(stored(1)->at(c.attribute), c.written);
    }
}

// A read-back that fails after the write: the write stands, the save says so, and the next save
// compares with what was written.
TEST_F(ItemDocumentTest, AFailedReadBackStillSaves) {
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}})});
    const std::shared_ptr<Backend> n = source(1, QStringLiteral("n"));
    // Marks that the write has passed. The save reads before and after it, and just the later read
    // is to fail.
    auto written = std::make_shared<std::atomic<bool>>(false);
    // The first GetItem finds the flag unset and passes. UpdateItem sets it, and the next GetItem
    // takes it back with exchange and gets the 500, so reads after that pass again.
    proxy_->setScript([written](const QString& op, const Json&) -> std::optional<HttpStub::Action> {
        if (op == QLatin1String("UpdateItem")) written->store(true);
        if (op == QLatin1String("GetItem") && written->exchange(false))
            return HttpStub::reply(500, R"({"__type":"com.amazonaws#InternalFailure","message":"down"})");
        return std::nullopt;
    });
    int heard = 0;
    QObject receiver;
    QObject::connect(&DynamoItemEvents::shared(), &DynamoItemEvents::itemDidChange, &receiver, [&] { ++heard; });

    SaveResult saved = save(*n, "43");
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
    // Kept apart, because the second save needs this stamp and the variable "saved" is used again
    // for that save.
    const SaveReceipt receipt = std::get<SaveReceipt>(saved);
    // A warning and not an error, since the value is in the table. It carries the service's code
    // and message.
    EXPECT_EQ(receipt.warnings,
              QStringList{QStringLiteral("Saved, but the item could not be read back: InternalFailure down")});
    // With no item read back, the stamp comes from the value that was written.
    EXPECT_EQ(receipt.stamp, Backend::stamp(V::number("43")));
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("43"));

    proxy_->setScript({});
    // The stamp is passed by hand: the helper would use the one of the original 42, which no
    // longer matches the 43 in the table and would give a conflict.
    saved = waited(n->save("44", receipt.stamp, DocumentPayload{}, false));
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("44"));
    // Announcements arrive in the order posted: once the second save's is in, the first one's
    // would have been too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard > 0; }, 60000));
    // One more round of the event loop, so a surplus announcement would be delivered before the
    // count is checked.
    QCoreApplication::processEvents();
    // The one heard belongs to the second save; the first had no item to announce.
    EXPECT_EQ(heard, 1);
}

// An item deleted right after the write: the save stands with the value written, and no tab is
// told of an item that is not there.
TEST_F(ItemDocumentTest, AnItemGoneAtReadBackIsNotAnnounced) {
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}})});
    const std::shared_ptr<Backend> n = source(1, QStringLiteral("n"));
    auto written = std::make_shared<std::atomic<bool>>(false);
    // The delete runs before the read-back is passed on, so that read succeeds and finds no item.
    // This is another path than the failed read above: there is nothing to warn about.
    proxy_->setScript([this, written](const QString& op, const Json&) -> std::optional<HttpStub::Action> {
        if (op == QLatin1String("UpdateItem")) written->store(true);
        if (op == QLatin1String("GetItem") && written->exchange(false)) removeItem(1);
        return std::nullopt;
    });
    int heard = 0;
    QObject receiver;
    QObject::connect(&DynamoItemEvents::shared(), &DynamoItemEvents::itemDidChange, &receiver, [&] { ++heard; });
    const SaveResult saved = save(*n, "43");
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << describe(saved);
    // The stamp is again that of the written value, as there is no stored item to take it from.
    EXPECT_EQ(std::get<SaveReceipt>(saved).stamp, Backend::stamp(V::number("43")));
    EXPECT_TRUE(std::get<SaveReceipt>(saved).warnings.isEmpty());
    // Gives a queued announcement the chance to arrive, so that a count of zero means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 0);
}

// Failed requests as the editor shows them: no answer is a connectivity failure, a service error
// keeps its code and message.
TEST_F(ItemDocumentTest, FailedRequestsAreMapped) {
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}})});
    int closedPort = 0;
    {
        QTcpServer server;  // a port that was free a moment ago, closed again
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        closedPort = server.serverPort();
    }
    // The service refuses either the read before the write or the write itself. In the last case
    // the whole endpoint is replaced, so the save fails at its first request.
    const struct {
        const char* what;
        const char* failing;  // the operation the service refuses; none: nothing answers
        Kind kind;
        QString message;
        std::optional<QString> hint;
    } cases[] = {
        {"refused read", "GetItem", Kind::server, "ValidationException", QStringLiteral("bad key")},
        {"refused write", "UpdateItem", Kind::server, "ValidationException", QStringLiteral("bad key")},
        {"no answer", nullptr, Kind::connectivity, "Could not reach 127.0.0.1: connection refused", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each case: the endpoint changed below stays with this document and does
        // not reach the tab's connection.
        const std::shared_ptr<Backend> n = source(1, QStringLiteral("n"));
        if (c.failing) {
            const QString failing = QString::fromLatin1(c.failing);
            // Other operations pass to dynalite, so with UpdateItem failing the save still gets
            // through its read and meets the refusal at the write.
            proxy_->setScript([failing](const QString& op, const Json&) -> std::optional<HttpStub::Action> {
                if (op != failing) return std::nullopt;
                return HttpStub::reply(
                    400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ValidationException","message":"bad key"})");
            });
        } else {
            // Points past the proxy at the closed port; the proxy would have answered.
            n->config.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
        }
        const SaveResult saved = save(*n, "43");
        ASSERT_TRUE(std::holds_alternative<DocumentError>(saved)) << describe(saved);
        const DocumentError& e = std::get<DocumentError>(saved);
        EXPECT_EQ(e, err(c.kind, c.message));
        // The service's message ends up in the hint and its code in the message. Without an answer
        // there is no hint.
        EXPECT_EQ(e.hint, c.hint);
        // stat reads with GetItem, so it meets the same failure when reads are refused or nothing
        // answers. In the refused write case it would succeed, so it is left out there.
        if (QLatin1String(c.failing ? c.failing : "GetItem") == QLatin1String("GetItem")) {
            const StatResult stat = waited(n->stat());
            ASSERT_TRUE(std::holds_alternative<DocumentError>(stat));
            EXPECT_EQ(std::get<DocumentError>(stat), err(c.kind, c.message));
        }
        // Takes the script away before the next case, which may need the operation refused here.
        proxy_->setScript({});
    }
    // No case got as far as changing the table.
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("42"));
}

// The editor session opens an item once per identity and checks a re-activated one against the
// table; its documents save through the source.
class ItemDocumentSessionTest : public ItemDocumentTest {
protected:
    void SetUp() override {
        ItemDocumentTest::SetUp();
        // Delays now pass when the test advances the clock, so the wait before a draft is written
        // needs no real time.
        clock_ = orveltest::SteppedDelayScheduler::install();
    }
    void TearDown() override {
        // Takes the stepped clock out again, so it does not carry over into tests that run later
        // in this process.
        DelayScheduler::install(nullptr);
        ItemDocumentTest::TearDown();
    }
    // Opening returns before the text is there. This runs the event loop until the document is
    // ready or a minute is over.
    static bool loaded(const std::shared_ptr<EditorDocument>& doc) {
        return QTest::qWaitFor([&] { return doc->loadState().kind == DocumentLoadState::Kind::ready; }, 60000);
    }
    // Typed at the end, as the editor's view would.
    static void type(EditorDocument& doc, const QString& text) {
        QTextCursor cursor(doc.storage());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }

    std::shared_ptr<orveltest::SteppedDelayScheduler> clock_;
};

TEST_F(ItemDocumentSessionTest, AnItemOpensOnceAndIsCheckedWhenShownAgain) {
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}}),
          row(2, QStringLiteral("a"), {{QStringLiteral("n"), V::number("1")}})});
    EditorSession session;
    const std::shared_ptr<EditorDocument> first = session.open(source(1, QStringLiteral("n")));
    ASSERT_TRUE(loaded(first));
    EXPECT_EQ(first->text(), QStringLiteral("42"));
    const std::shared_ptr<EditorDocument> whole = session.open(source(2, std::nullopt));
    ASSERT_TRUE(loaded(whole));
    EXPECT_EQ(session.activeDocumentID(), whole->id());
    // The backend is a new object, but its identity equals that of the first document, so the
    // session returns that one and makes it active again.
    EXPECT_EQ(session.open(source(1, QStringLiteral("n"))), first);
    EXPECT_EQ(session.activeDocumentID(), first->id());
    EXPECT_EQ(session.documents().size(), 2);

    // The same origin and path through another connection, and a local file whose path is the
    // same text: other documents.
    const std::shared_ptr<Backend> elsewhere = source(1, QStringLiteral("n"));
    // The connection is part of the identity, so the same table and key through another connection
    // must not share a document.
    elsewhere->connectionID = QUuid::createUuid();
    EXPECT_NE(session.open(elsewhere), first);
    const std::shared_ptr<Backend> samePath = source(1, QStringLiteral("n"));
    // Given the path of a local file, this item differs from that file by its provider and origin,
    // not by its path.
    samePath->path = QStringLiteral("/tmp/orvel-item-document-same.json");
    const std::shared_ptr<EditorDocument> cell = session.open(samePath);
    const std::shared_ptr<EditorDocument> local =
        session.open(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(samePath->path)));
    EXPECT_EQ(local->identity().path, cell->identity().path);
    EXPECT_NE(local, cell);
    // The five are the attribute, the whole item, the one through another connection, the one with
    // the file's path and the local file.
    EXPECT_EQ(session.documents().size(), 5);

    // Deleted in the table meanwhile: shown again, it is in conflict with its source.
    removeItem(2);
    // The tab still holds row 2 as loaded, so source() finds it. Opening it again returns the open
    // document and starts the check against the table.
    EXPECT_EQ(session.open(source(2, std::nullopt)), whole);
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole->saveState().kind == DocumentSaveState::Kind::conflict; }, 60000));
    // The state is a conflict, while its error keeps the kind notFound, so the editor can tell a
    // deletion from a change.
    EXPECT_EQ(whole->saveState().error->kind, Kind::notFound);
}

TEST_F(ItemDocumentSessionTest, TheEditorSavesAndMeetsAChangeMadeElsewhere) {
    open({row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("42")}})});
    EditorSession session;
    const std::shared_ptr<Backend> n = source(1, QStringLiteral("n"));
    // Makes sure the document really carries the secret searched for below; without it the search
    // would prove nothing.
    ASSERT_EQ(n->config.secret, QStringLiteral("tab-secret"));
    const std::shared_ptr<EditorDocument> doc = session.open(n);
    ASSERT_TRUE(loaded(doc));
    type(*doc, QStringLiteral("0"));
    // The recovery draft names the item; the connection's secret stays out of it.
    clock_->advance(std::chrono::seconds(3));
    // The draft is written in the background once the delay is over, so the store is asked again
    // until it has one for this identity.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return waited(EditorDraftStore::shared().load(doc->identity())).has_value(); }, 60000));
    // Looks through the files as stored and not through the store's own reading, so a secret kept
    // in some other field would be found too.
    QDirIterator drafts(EditorDraftStore::shared().directory(), QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (drafts.hasNext()) {
        QFile file(drafts.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("tab-secret")) << file.fileName().toStdString();
        ++files;
    }
    // With no files the loop above would pass without having checked anything.
    EXPECT_GT(files, 0);
    EXPECT_TRUE(waited(doc->save(false)));
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("420"));
    EXPECT_FALSE(doc->isDirty());
    // The baseline moves to the stamp of the saved value, so the next save is compared with 420
    // and not with the 42 first opened.
    EXPECT_EQ(doc->baseline(), Backend::stamp(V::number("420")));

    ASSERT_TRUE(put(dynalite_, table_, row(1, QStringLiteral("a"), {{QStringLiteral("n"), V::number("7")}})));
    // The text is now 4201, built on the 420 the document still shows; the table meanwhile holds
    // 7.
    type(*doc, QStringLiteral("1"));
    // The save reports failure and the document keeps its text, so the person can still choose to
    // overwrite.
    EXPECT_FALSE(waited(doc->save(false)));
    ASSERT_EQ(doc->saveState().kind, DocumentSaveState::Kind::conflict);
    EXPECT_EQ(*doc->saveState().error, err(Kind::conflict, changedText()));
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("7"));
    // Overwriting from the conflict state writes the document's text and replaces the other
    // client's 7.
    EXPECT_TRUE(waited(doc->save(true)));
    EXPECT_EQ(stored(1)->at(QStringLiteral("n")), V::number("4201"));
}

}  // namespace dynamo_item_document_test
