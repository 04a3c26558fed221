/*
 * Checks how the user's rule list is restored, edited, searched, stored and synchronised. The
 * tests work on a Stored, which writes a settings file in a directory of its own, opens
 * Preferences on it and restores a UserRules whose clock stands still at kNow. Edits go through
 * put and markDeleted, and runTask drives the coroutines store and synchronise to their end before
 * lists and stored text are compared. For a synchronisation a transport coroutine plays the
 * account: it has to be set before synchronise is called, and its answer or exception decides what
 * becomes of list, status and store.
 */
#include "rules/userrules.h"

#include "runtask.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runTask;

namespace {

// The one time the tests know. The clock given to UserRules returns it, so a time written by put
// can be compared exactly.
const QDateTime kNow(QDate(2026, 12, 16), QTime(9, 30), Qt::UTC);

// Builds a rule whose updatedAt lies a day before kNow, so a time set by put can be told from the
// one the rule came with.
Rule rule(const char *id, const char *value, RuleAction action = RuleAction::Proxy, RuleType type = RuleType::DomainSuffix)
{
    Rule r;
    r.id = QString::fromLatin1(id);
    r.type = type;
    r.value = QString::fromLatin1(value);
    r.action = action;
    r.updatedAt = kNow.addDays(-1);
    return r;
}

// Turns a list into its ids in list order, with † after a deleted rule, so that one comparison
// covers order, membership and tombstones.
QStringList ids(const QList<Rule> &rules)
{
    QStringList list;
    for (const Rule &r : rules)
        list << r.id + (r.deleted ? QStringLiteral("†") : QString());
    return list;
}

// A settings file of its own and the rules restored from it.
struct Stored {
    // The order of these members matters: they are destroyed in reverse, so the rules go before
    // the preferences they were restored from, and the directory with the file goes last.
    QTemporaryDir dir;
    std::unique_ptr<Preferences> preferences;
    UserRules rules{[] { return kNow; }};

    explicit Stored(const QByteArray &settings = "{}")
    {
        QFile f(dir.filePath(QStringLiteral("preferences.json")));
        f.open(QIODevice::WriteOnly);
        f.write(settings);
        // Closing flushes the text to disk; Preferences::open on the next line reads the same path
        // and could otherwise find an empty file.
        f.close();
        preferences = runTask(Preferences::open(dir.filePath(QStringLiteral("preferences.json"))));
        rules.restore(preferences.get());
    }
    QString storedText() const { return preferences->getString(keys::rules).value_or(QString()); }
};

// The rule list is kept in the settings as a string that itself holds JSON. Dumping it as a string
// value escapes it, so a broken inner text such as [{ still gives a valid settings file and
// exercises the parsing of the rules, not of the file.
QByteArray settingsWithRules(const QByteArray &rulesJson)
{
    return QByteArray::fromStdString(Json{{"rules", rulesJson.toStdString()}}.dump());
}

// Transports as the account would answer.
QCoro::Task<Json> answering(Json answer) { co_return answer; }
// The co_return is never reached, but it makes the function a coroutine. The exception is
// therefore kept in the task and thrown where the task is awaited, not where the transport is
// called.
QCoro::Task<Json> refusing(QString message) { throw Refused(message); co_return Json(); }
QCoro::Task<Json> unreachable() { throw Failure(QStringLiteral("Server unreachable (Connection refused)")); co_return Json(); }
// A backend that keeps what it is sent, answering after a while with that list and `extra`.
QCoro::Task<Json> echoingLater(Json sent, Json extra)
{
    // The pause leaves the request open while the test edits the list. The parameters are taken by
    // value because they must live in the coroutine frame across this suspension.
    co_await QCoro::sleepFor(100ms);
    for (const Json &entry : extra)
        sent.push_back(entry);
    co_return Json{{"rules", sent}};
}

} // namespace

TEST(RuleStore, RestoreTakesOnlyAListOfObjects)
{
    // Entry b is an object with an unknown type and is dropped alone, while the deleted entry c is
    // kept as a tombstone: a and c† remain.
    const QByteArray good = R"([{"id":"a","type":"domain","value":"x.com","action":"proxy"},)"
                            R"({"id":"b","type":"nonsense","value":"y","action":"proxy"},)"
                            R"({"id":"c","type":"domain","value":"z.com","action":"block","deleted":true}])";
    // The cases draw a line between two kinds of bad entry. An object that makes no rule costs
    // just itself, but an entry that is no object, like the 7, voids the whole list, including the
    // good rule a before it.
    const struct {
        const char *name;
        QByteArray settings;
        QStringList ids;
    } cases[] = {
        {"absent", "{}", {}},
        {"objects that are no rules are skipped", settingsWithRules(good), {QStringLiteral("a"), QStringLiteral("c†")}},
        {"not JSON", settingsWithRules("[{"), {}},
        {"not a list", settingsWithRules(R"({"id":"a"})"), {}},
        {"an entry that is no object", settingsWithRules(R"([{"id":"a","type":"domain","value":"x.com","action":"proxy"},7])"), {}},
        {"a value of another type", R"({"rules":42})", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Stored stored(c.settings);
        EXPECT_EQ(ids(stored.rules.rules()), c.ids);
    }
}

TEST(RuleStore, TheLimitCountsActiveRulesAndEditsAlwaysPass)
{
    Stored stored;
    UserRules &rules = stored.rules;
    // With a limit of 200 this adds r0 to r204 and deletes the first five at once. 200 rules stay
    // active beside 5 tombstones, so the last put still fits: 199 are active before it.
    for (int i = 0; i < UserRules::kLimit + 5; ++i) {
        const QString id = QStringLiteral("r%1").arg(i);
        // put returns an empty optional on success and the message for the user on refusal. The
        // temporary strings behind qPrintable live until the end of the full expression, and rule
        // copies them before that.
        EXPECT_FALSE(rules.put(rule(qPrintable(id), qPrintable(id + QStringLiteral(".com")))).has_value());
        if (i < 5) {
            EXPECT_TRUE(rules.markDeleted(id));
        }
    }
    EXPECT_EQ(rules.activeCount(), 200);
    EXPECT_EQ(rules.put(rule("new", "new.com")), QStringLiteral("Rule limit reached (200)"));
    // The refused rule was not added: 200 active rules and 5 tombstones make 205.
    EXPECT_EQ(rules.rules().size(), 205);
    // A copy is edited and handed back through put. Its id is already in the list, so it replaces
    // that rule and passes although the list is full.
    Rule edited = *rules.find(QStringLiteral("r100"));
    edited.enabled = false;
    EXPECT_FALSE(rules.put(edited).has_value());
    EXPECT_FALSE(rules.find(QStringLiteral("r100"))->enabled);
    // An edit is stamped with the injected clock, not with the time the caller's copy carried.
    EXPECT_EQ(rules.find(QStringLiteral("r100"))->updatedAt, kNow);
    // A tombstone brought back by an edit counts again, and stays within the limit.
    EXPECT_EQ(rules.put(*rules.find(QStringLiteral("r0"))), std::nullopt);
}

TEST(RuleStore, DeletingKeepsATombstoneThatIsStored)
{
    Stored stored;
    stored.rules.put(rule("a", "a.com"));
    stored.rules.put(rule("b", "b.com"));
    EXPECT_TRUE(stored.rules.markDeleted(QStringLiteral("a")));
    // An unknown id is reported by false and leaves no tombstone behind, as the list compared
    // below shows.
    EXPECT_FALSE(stored.rules.markDeleted(QStringLiteral("missing")));
    // store is a coroutine, so it has to be run to its end before the stored text is read back.
    runTask(stored.rules.store());
    EXPECT_EQ(ids(stored.rules.rules()), (QStringList{QStringLiteral("a†"), QStringLiteral("b")}));
    EXPECT_EQ(stored.rules.activeCount(), 1);
    EXPECT_TRUE(stored.storedText().contains(QStringLiteral(R"("deleted":true)")));
    // The rows for the screen leave out tombstones, though rules() still holds them.
    EXPECT_EQ(stored.rules.rows(QString()).size(), 1);
}

// The screens redraw on `changed`: every change of the list tells it, a refusal does not.
TEST(RuleStore, EachChangeOfTheListNotifies)
{
    Stored stored;
    UserRules &rules = stored.rules;
    int notified = 0;
    QObject::connect(&rules, &UserRules::changed, [&] { ++notified; });

    ASSERT_FALSE(rules.put(rule("a", "a.com")).has_value());
    EXPECT_EQ(notified, 1) << "added";
    // The id decides between adding and editing: the same id with another value replaces rule a
    // instead of adding a second one.
    ASSERT_FALSE(rules.put(rule("a", "b.com")).has_value());
    EXPECT_EQ(notified, 2) << "edited";
    EXPECT_TRUE(rules.markDeleted(QStringLiteral("a")));
    EXPECT_EQ(notified, 3) << "deleted";
    EXPECT_FALSE(rules.markDeleted(QStringLiteral("missing")));
    EXPECT_EQ(notified, 3) << "nothing to delete";

    // Rule a is a tombstone by now and takes no place, so exactly kLimit new rules fit.
    for (int i = 0; i < UserRules::kLimit; ++i) {
        const QString id = QStringLiteral("r%1").arg(i);
        ASSERT_FALSE(rules.put(rule(qPrintable(id), qPrintable(id + QStringLiteral(".com")))).has_value());
    }
    // Counting starts afresh, so that the refusal below is measured apart from the additions that
    // filled the list.
    notified = 0;
    EXPECT_TRUE(rules.put(rule("over", "over.com")).has_value());
    EXPECT_EQ(notified, 0) << "refused at the limit";
}

TEST(RuleStore, DuplicatesAreTheSameTypeAndValueOfAnotherActiveRule)
{
    Stored stored;
    stored.rules.put(rule("a", "a.com", RuleAction::Proxy));
    stored.rules.put(rule("gone", "gone.com"));
    stored.rules.markDeleted(QStringLiteral("gone"));
    // The third argument is the id of the rule being edited, which is left out of the comparison;
    // nullopt stands for a rule that is not in the list yet.
    EXPECT_TRUE(stored.rules.isDuplicate(RuleType::DomainSuffix, QStringLiteral("a.com"), std::nullopt));
    EXPECT_TRUE(stored.rules.isDuplicate(RuleType::DomainSuffix, QStringLiteral("a.com"), QStringLiteral("other")));
    EXPECT_FALSE(stored.rules.isDuplicate(RuleType::DomainSuffix, QStringLiteral("a.com"), QStringLiteral("a"))); // itself
    EXPECT_FALSE(stored.rules.isDuplicate(RuleType::Domain, QStringLiteral("a.com"), std::nullopt));
    // A tombstone does not block its value, so a deleted rule's value can be entered again.
    EXPECT_FALSE(stored.rules.isDuplicate(RuleType::DomainSuffix, QStringLiteral("gone.com"), std::nullopt));
}

TEST(RuleStore, SearchMatchesValuesAndActionLabels)
{
    Stored stored;
    stored.rules.put(rule("a", "google.com", RuleAction::Proxy));
    stored.rules.put(rule("b", "qq.com", RuleAction::Direct));
    stored.rules.put(rule("c", "ads.example", RuleAction::Block));
    stored.rules.put(rule("d", "directv.com", RuleAction::Proxy));
    // Joins the ids of the rows found, in row order, so that each search compares as one string.
    const auto rowIds = [&](const char *search) {
        QStringList list;
        for (const QVariant &row : stored.rules.rows(QString::fromUtf8(search)))
            list << row.toMap().value(QStringLiteral("id")).toString();
        return list.join(QLatin1Char(' '));
    };
    EXPECT_EQ(rowIds(""), QStringLiteral("a b c d"));
    // The search is trimmed and ignores case. b is found by its action label Direct and d by its
    // value directv.com, although d's action is Proxy.
    EXPECT_EQ(rowIds("  DIRECT "), QStringLiteral("b d"));
    EXPECT_EQ(rowIds("block"), QStringLiteral("c"));
    EXPECT_EQ(rowIds(".com"), QStringLiteral("a b d"));
    EXPECT_EQ(rowIds("zzz"), QString());
}

TEST(RuleStore, StatusAndPresetTexts)
{
    Stored stored;
    EXPECT_EQ(stored.rules.statusText(), QStringLiteral("Saved on this device · sign in to sync"));
    // Being signed in is enough for this text; no synchronisation has run here.
    stored.rules.setSignedIn(true);
    EXPECT_EQ(stored.rules.statusText(), QStringLiteral("Synced to your account"));
    const RulePreset netflix{QStringLiteral("Netflix"), RuleAction::Proxy, {}};
    const RulePreset alipay{QStringLiteral("Alipay"), RuleAction::Direct, {}};
    // The number in the text is the argument, not the size of the preset, whose last member is
    // empty here. Just 1 takes the singular; 0 is plural like 4.
    EXPECT_EQ(UserRules::presetMessage(netflix, 4), QStringLiteral("Added 4 Netflix rules → Proxy"));
    EXPECT_EQ(UserRules::presetMessage(alipay, 1), QStringLiteral("Added 1 Alipay rule → Direct"));
    EXPECT_EQ(UserRules::presetMessage(alipay, 0), QStringLiteral("Added 0 Alipay rules → Direct"));
}

// What one synchronisation makes of each kind of answer.
TEST(RuleSync, EachAnswerAndItsOutcome)
{
    const Json theirs = Json::parse(R"([{"id":"x","type":"domain","value":"x.com","action":"block","enabled":true,"updated_at":"2026-12-16T09:00:00.000Z"}])");
    // Each case starts from an active a and a tombstone b†. Just an answer with a proper list
    // under "rules" may replace them, even with an empty list. Any other answer, and both
    // exceptions, must leave the rules and the stored text as they were, or a portal page would
    // wipe the user's rules.
    const struct {
        const char *name;
        // A function that makes the task, not the task itself: a task is one run that can be moved
        // but not copied, so it is created when synchronise calls the transport.
        std::function<QCoro::Task<Json>()> transport;
        QStringList ids;
        const char *message;
        bool activeChanged;
    } cases[] = {
        {"the account's list replaces ours", [&] { return answering(Json{{"rules", theirs}}); }, {QStringLiteral("x")},
         "Synced to your account", true},
        {"an explicit empty list empties it", [] { return answering(Json{{"rules", Json::array()}}); }, {}, "Synced to your account", true},
        {"a portal page (read as an empty object) changes nothing", [] { return answering(Json::object()); },
         {QStringLiteral("a"), QStringLiteral("b†")}, "Offline — saved on this device", false},
        {"rules null changes nothing", [] { return answering(Json{{"rules", nullptr}}); }, {QStringLiteral("a"), QStringLiteral("b†")},
         "Offline — saved on this device", false},
        {"rules that are no list change nothing", [] { return answering(Json{{"rules", "all"}}); },
         {QStringLiteral("a"), QStringLiteral("b†")}, "Offline — saved on this device", false},
        {"an entry that is no object changes nothing", [] { return answering(Json{{"rules", Json::array({1})}}); },
         {QStringLiteral("a"), QStringLiteral("b†")}, "Offline — saved on this device", false},
        {"a refusal is told", [] { return refusing(QStringLiteral("HTTP 429")); }, {QStringLiteral("a"), QStringLiteral("b†")}, "HTTP 429",
         false},
        {"unreachable is offline", [] { return unreachable(); }, {QStringLiteral("a"), QStringLiteral("b†")},
         "Offline — saved on this device", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Stored stored;
        stored.rules.setSignedIn(true);
        stored.rules.put(rule("a", "a.com"));
        stored.rules.put(rule("b", "b.com"));
        stored.rules.markDeleted(QStringLiteral("b"));
        // Stores a and b† first, so that storedBefore is a real list and a failed synchronisation
        // that wrote anything would show.
        runTask(stored.rules.store());
        const QString storedBefore = stored.storedText();
        auto transport = c.transport;
        UserRules::SyncTransport send = [transport](Json) { return transport(); };
        // The comma operator finishes setSyncTransport before synchronise starts.
        const auto result = (stored.rules.setSyncTransport(std::move(send)), runTask(stored.rules.synchronise()));
        // The flag has to fall after an exception as well as after an answer.
        EXPECT_FALSE(stored.rules.syncing());
        EXPECT_EQ(ids(stored.rules.rules()), c.ids);
        // The text of a Refused reaches the user word for word, while a Failure and a malformed
        // answer both end in the same offline text.
        EXPECT_EQ(stored.rules.statusText(), QString::fromUtf8(c.message));
        EXPECT_EQ(result.activeRulesChanged, c.activeChanged);
        EXPECT_FALSE(result.changedMeanwhile);
        // A failed run leaves the stored text identical; a successful one has already stored the
        // new list, without a call of store here.
        if (QString::fromUtf8(c.message) != QStringLiteral("Synced to your account"))
            EXPECT_EQ(stored.storedText(), storedBefore);
        else
            EXPECT_EQ(stored.storedText(), rulesToJsonText(stored.rules.rules()));
    }
}

TEST(RuleSync, AnAnswerThatChangesNoActiveRuleDoesNotAskForAReconnect)
{
    Stored stored;
    stored.rules.put(rule("a", "a.com"));
    stored.rules.markDeleted(QStringLiteral("a"));
    stored.rules.put(rule("b", "b.com"));
    // The account dropped the tombstone and kept b exactly.
    const Json answer{{"rules", Json::array({ruleToJson(*stored.rules.find(QStringLiteral("b")))})}};
    UserRules::SyncTransport same = [answer](Json) { return answering(answer); };
    // Losing the tombstone a changes the list but no active rule, so the flag stays false.
    EXPECT_FALSE((stored.rules.setSyncTransport(std::move(same)), runTask(stored.rules.synchronise())).activeRulesChanged);
    EXPECT_EQ(ids(stored.rules.rules()), QStringList{QStringLiteral("b")});
    // Only b's time moved: that is a change.
    Json later = answer;
    later["rules"][0]["updated_at"] = "2027-01-01T00:00:00.000001Z";
    UserRules::SyncTransport newer = [later](Json) { return answering(later); };
    EXPECT_TRUE((stored.rules.setSyncTransport(std::move(newer)), runTask(stored.rules.synchronise())).activeRulesChanged);
}

// Changes made while the request is out survive its answer: an edit, a delete, new rules.
TEST(RuleSync, ChangesMadeWhileTheRequestIsOutSurviveTheAnswer)
{
    Stored stored;
    stored.rules.put(rule("edit", "edit.com"));
    stored.rules.put(rule("remove", "remove.com"));
    stored.rules.put(rule("keep", "keep.com"));
    const Json fromElsewhere = Json::array({ruleToJson(rule("other", "other.com", RuleAction::Direct))});
    UserRules::SyncTransport send = [fromElsewhere](Json sent) { return echoingLater(std::move(sent), fromElsewhere); };
    stored.rules.setSyncTransport(std::move(send));
    // QCoro tasks start when they are called, so the request is already out when this returns. The
    // transport's timer needs the event loop, which turns again in runTask, so all edits below
    // fall between request and answer.
    auto running = stored.rules.synchronise();

    Rule edited = *stored.rules.find(QStringLiteral("edit"));
    edited.action = RuleAction::Block;
    stored.rules.put(edited);
    stored.rules.markDeleted(QStringLiteral("remove"));
    stored.rules.put(rule("new1", "new1.com"));
    stored.rules.put(rule("new2", "new2.com"));

    const auto result = runTask(std::move(running));
    // Tells the caller that the account was sent an older list than the one now held.
    EXPECT_TRUE(result.changedMeanwhile);
    // The answer gives the order: the three rules sent, then other from the account. The rules
    // added meanwhile follow in the order they were made. remove stays a tombstone although the
    // answer carried it as active.
    EXPECT_EQ(ids(stored.rules.rules()), (QStringList{QStringLiteral("edit"), QStringLiteral("remove†"), QStringLiteral("keep"),
                                                      QStringLiteral("other"), QStringLiteral("new1"), QStringLiteral("new2")}));
    // The answer still held edit with its old action Proxy; the local edit wins.
    EXPECT_EQ(stored.rules.find(QStringLiteral("edit"))->action, RuleAction::Block);
    EXPECT_EQ(stored.storedText(), rulesToJsonText(stored.rules.rules()));
}
