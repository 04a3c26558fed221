/*
 * Drives the rules screen with simulated clicks, drags and text, then compares what is drawn with
 * the rules the controller holds. Settings are built as JSON bytes and handed to the app at start;
 * the screen is then reached through the proxy mode card, and the other helpers need it open.
 * Items are looked up by object name and rules by id at the moment of use, because rows can be
 * replaced after a change. Steps that depend on a sheet, a row or a stored rule poll for a
 * condition before going on.
 */
#include "viewfixture.h"

#include "rules/rule.h"
#include "rules/userrules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

using namespace velmora;
using velmora::test::waitUntil;

namespace {

// Holds bare pointers, so it suits string literals; prefsWith copies the text into JSON. A rule
// written with four fields is enabled, and a fifth field of false stores it switched off.
struct StoredRule {
    const char *id;
    const char *type;
    const char *value;
    const char *action;
    bool enabled = true;
};

// The settings of an onboarded app with these rules stored.
QByteArray prefsWith(std::initializer_list<StoredRule> rules)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Each inner pair begins with a string, so nlohmann builds an object from the braces and not
    // an array of pairs.
    for (const StoredRule &r : rules)
        list.push_back({{"id", r.id}, {"type", r.type}, {"value", r.value}, {"action", r.action}, {"enabled", r.enabled},
                        {"updated_at", "2026-01-01T00:00:00.000Z"}});
    // The rules are a string inside the settings, not a nested array: list.dump() makes the text
    // and prefs.dump() escapes it again. With no rules the string is "[]".
    const nlohmann::ordered_json prefs = {{"onboarded", true}, {"rules", list.dump()}};
    return QByteArray::fromStdString(prefs.dump());
}

class RulesTest : public velmora::test::ViewFixture {
protected:
    // Starts on these settings and opens the rules screen as the user does.
    void openRules(const QByteArray &prefs)
    {
        start(prefs);
        click("proxyModeCard");
        // The card exists only on the next screen, so it must show before it is clicked.
        // ASSERT_TRUE returns from this helper alone, which is why the helpers using it return
        // void.
        ASSERT_TRUE(waitUntil([&] { return onScreen("cloudRulesCard"); }));
        click("cloudRulesCard");
        ASSERT_TRUE(waitUntil([&] { return onScreen("rulesSearch"); }));
    }
    void search(const QString &text)
    {
        // Sets the field's text in one go instead of typing it. The event pass lets queued updates
        // run before the caller reads the rows.
        item("rulesSearch")->setProperty("text", text);
        QCoreApplication::processEvents();
    }
    // The values of the rows on screen, top to bottom.
    QStringList shownValues() const
    {
        QList<QQuickItem *> rows;
        collect(item("rulesList"), QStringLiteral("ruleValue:"), rows);
        // The item tree need not follow the screen order. Scene coordinates make the heights
        // comparable between texts that sit in different rows, where their own y would be relative
        // to different parents.
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QStringList values;
        for (QQuickItem *row : rows)
            values << row->property("text").toString();
        return values;
    }
    // Walks the tree depth first and adds to out without clearing it. A null or hidden item ends
    // its whole branch, so a missing list simply yields no rows.
    static void collect(QQuickItem *from, const QString &prefix, QList<QQuickItem *> &out)
    {
        if (!from || !from->isVisible())
            return;
        if (from->objectName().startsWith(prefix))
            out << from;
        for (QQuickItem *child : from->childItems())
            collect(child, prefix, out);
    }
    // Rows made anew after a change are placed at the next polish; until then they overlap.
    bool rowsPlaced() const
    {
        QList<QQuickItem *> rows;
        collect(item("rulesList"), QStringLiteral("ruleSwipe:"), rows);
        QList<qreal> ys;
        for (QQuickItem *row : rows)
            ys << row->y();
        // Sorting brings equal heights together, so one look at neighbours finds an overlap: 0,
        // 60, 60 is not placed, 0, 60, 120 is. No row or a single row counts as placed.
        std::sort(ys.begin(), ys.end());
        return std::adjacent_find(ys.begin(), ys.end()) == ys.end();
    }
    // Returns a copy, and finds rules marked as deleted too, which lets tests check their flag. An
    // unknown id gives nullopt, so use -> on the result just for ids known to be stored.
    std::optional<Rule> stored(const QString &id) const
    {
        for (const Rule &rule : controller->userRules()->rules())
            if (rule.id == id)
                return rule;
        return std::nullopt;
    }
    void openEditor(const char *rowName)
    {
        click(rowName);
        waitForEditor();
    }
    void setValue(const QString &value)
    {
        QQuickItem *field = item("ruleValueField");
        ASSERT_TRUE(field);
        field->setProperty("text", value);
    }
    void waitForEditor()
    {
        // The editor existing is not enough; it must also report that it has settled. The null
        // check comes first because the item is missing until the editor is made.
        ASSERT_TRUE(waitUntil([&] { return item("ruleEditor") && item("ruleEditor")->property("settled").toBool(); }));
    }
    void closeEditor()
    {
        QMetaObject::invokeMethod(item("ruleEditor"), "close");
        // Waiting for the item to vanish keeps a following waitForEditor from finding the old
        // editor and returning too early.
        ASSERT_TRUE(waitUntil([&] { return !item("ruleEditor"); }));
    }
    // Saves what the editor holds; returns the error shown, empty when the editor closed.
    QString save()
    {
        click("ruleSave");
        // Either outcome ends the wait: the editor goes away or an error appears. The error text
        // is read only while the editor exists.
        waitUntil([&] { return !item("ruleEditor") || !text("ruleError").isEmpty(); });
        return item("ruleEditor") ? text("ruleError") : QString();
    }
    QString toast() const { return item("toast")->property("text").toString(); }
};

// Covers the three actions and one disabled rule. The overlaps serve the search test: "example"
// occurs in r1 and r3, and the action "direct" belongs to r2 and r4. The screen is expected to
// show the rows in this order.
const QByteArray kFourRules = prefsWith({
    {"r1", "domain_suffix", "example.com", "proxy"},
    {"r2", "domain_suffix", "news.net", "direct"},
    {"r3", "domain", "ads.example.org", "block"},
    {"r4", "ip_cidr", "10.0.0.0/8", "direct", false},
});

} // namespace

TEST_F(RulesTest, TheBodyIsTheEmptyViewNoMatchTextOrTheRows)
{
    // With no rules stored the empty view wins even over a search that finds nothing. The count
    // ignores the search: "zzz" hides the four rows but the text stays "4 / 200".
    const struct {
        bool withRules;
        const char *search;
        bool empty;
        bool noMatch;
        const char *count;
    } cases[] = {
        {false, "", true, false, "0 / 200"},
        {false, "zzz", true, false, "0 / 200"},
        {true, "zzz", false, true, "4 / 200"},
        {true, "", false, false, "4 / 200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.withRules ? "rules, " : "none, ") + c.search);
        openRules(c.withRules ? kFourRules : prefsWith({}));
        search(QString::fromUtf8(c.search));
        EXPECT_EQ(onScreen("rulesEmpty"), c.empty);
        EXPECT_EQ(onScreen("rulesAddFirst"), c.empty);
        EXPECT_EQ(onScreen("rulesNoMatch"), c.noMatch);
        EXPECT_EQ(text("rulesCount"), QString::fromUtf8(c.count));
        if (c.noMatch) {
            EXPECT_EQ(text("rulesNoMatch"), QStringLiteral("No rules match your search"));
        }
        // All four rows are expected although r4 is disabled, since a disabled rule is still
        // listed.
        EXPECT_EQ(shownValues().size(), c.withRules && !c.noMatch ? 4 : 0);
    }
}

TEST_F(RulesTest, SearchFindsValuesAndActionsAndRedrawsAsTheRulesChange)
{
    openRules(kFourRules);
    EXPECT_EQ(shownValues(), (QStringList{"example.com", "news.net", "ads.example.org", "10.0.0.0/8"}));
    // "direct" is in no value, so it matches by action, and "prox" shows that part of an action is
    // enough. "  BLOCK " proves that outer spaces and case are ignored.
    const struct {
        const char *search;
        QStringList values;
    } cases[] = {
        {"direct", {"news.net", "10.0.0.0/8"}},
        {"  BLOCK ", {"ads.example.org"}},
        {"example", {"example.com", "ads.example.org"}},
        {"prox", {"example.com"}},
    };
    for (const auto &c : cases) {
        search(QString::fromUtf8(c.search));
        EXPECT_EQ(shownValues(), c.values) << c.search;
    }

    // A rule added while the search is on shows when it matches.
    search(QStringLiteral("direct"));
    click("rulesAdd");
    waitForEditor();
    // The value does not contain "direct", so the new row can pass the active search only through
    // the action chosen next.
    setValue(QStringLiteral("bank.example"));
    click("ruleActionChoice:direct");

    EXPECT_EQ(save(), QString());
    // The new rule comes last. Three rows pass the search while the count goes from 4 to 5, as it
    // covers the hidden rules too.
    EXPECT_EQ(shownValues(), (QStringList{"news.net", "10.0.0.0/8", "bank.example"}));
    EXPECT_EQ(text("rulesCount"), QStringLiteral("5 / 200"));
}

TEST_F(RulesTest, TheEditorRefusesDuplicatesAndKeepsItsText)
{
    openRules(kFourRules);

    // Another active rule's value, same type: refused, nothing changes.
    openEditor("rule:r2");
    EXPECT_EQ(text("ruleEditorTitle"), QStringLiteral("Edit rule"));
    EXPECT_EQ(text("ruleValueField"), QStringLiteral("news.net"));
    // Differs from r1's value only in case and keeps r2's type, so the refusal shows that
    // duplicates are found regardless of case. The field must keep the text as typed.
    setValue(QStringLiteral("Example.COM"));
    EXPECT_EQ(save(), QStringLiteral("That rule already exists"));
    EXPECT_EQ(text("ruleValueField"), QStringLiteral("Example.COM"));
    EXPECT_EQ(stored("r2")->value, QStringLiteral("news.net"));
    // Another type clears the error.
    click("ruleType:domain_keyword");
    EXPECT_EQ(text("ruleError"), QString());
    EXPECT_EQ(text("ruleValueLabel"), QStringLiteral("Domain keyword"));
    closeEditor();
    EXPECT_EQ(stored("r2")->value, QStringLiteral("news.net")) << "closing discards the text";

    // Saving a rule unchanged is not a duplicate of itself.
    openEditor("rule:r1");
    EXPECT_EQ(save(), QString());
    EXPECT_EQ(stored("r1")->value, QStringLiteral("example.com"));

    // The same value with another type is another rule.
    click("rulesAdd");
    waitForEditor();
    EXPECT_EQ(text("ruleEditorTitle"), QStringLiteral("Add rule"));
    // r1 holds example.com as domain_suffix, so changing the type is what makes this rule distinct
    // and lets the save through.
    click("ruleType:domain");
    setValue(QStringLiteral("example.com"));
    click("ruleActionChoice:block");
    EXPECT_EQ(save(), QString());
    const QList<Rule> &rules = controller->userRules()->rules();
    // Stops the test on a wrong size, because last() must not be called on an empty list. The
    // checks below rely on a new rule being appended at the end.
    ASSERT_EQ(rules.size(), 5);
    EXPECT_EQ(rules.last().type, RuleType::Domain);
    EXPECT_EQ(rules.last().value, QStringLiteral("example.com"));
    EXPECT_EQ(rules.last().action, RuleAction::Block);
    EXPECT_TRUE(rules.last().enabled);
}

TEST_F(RulesTest, InvalidValuesAndTheLimitShowUnderTheField)
{
    // Built directly as JSON because the ids and values are generated, while prefsWith takes a
    // braced list of literals. It holds id0 to id199, which fills the limit of 200 exactly.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < 200; ++i)
        list.push_back({{"id", "id" + std::to_string(i)}, {"type", "domain_suffix"}, {"value", "site" + std::to_string(i) + ".com"},
                        {"action", "proxy"}, {"enabled", true}});
    const nlohmann::ordered_json full = {{"onboarded", true}, {"rules", list.dump()}};

    // Each case has one reason to fail: 999 is above 255, the largest part of an IPv4 address; the
    // empty value has no domain; new.example is valid and not yet stored, so just the full list
    // can refuse it.
    const struct {
        QByteArray prefs;
        const char *type;
        const char *value;
        const char *error;
    } cases[] = {
        {kFourRules, "ip_cidr", "999.1.1.1", "Invalid IPv4 address"},
        {kFourRules, "domain_suffix", "", "Enter a domain like example.com"},
        {QByteArray::fromStdString(full.dump()), "domain_suffix", "new.example", "Rule limit reached (200)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        openRules(c.prefs);
        // Taken per case, as the lists start at 4 or at 200 rules. A refused save must leave the
        // size as it was.
        const qsizetype before = controller->userRules()->rules().size();
        click("rulesAdd");
        waitForEditor();
        click(QStringLiteral("ruleType:") + QString::fromUtf8(c.type));
        setValue(QString::fromUtf8(c.value));
        EXPECT_EQ(save(), QString::fromUtf8(c.error));
        EXPECT_TRUE(onScreen("ruleError"));
        EXPECT_EQ(controller->userRules()->rules().size(), before);
    }
}

TEST_F(RulesTest, PresetsAreOfferedOnlyForANewRuleAndReportWhatTheyAdded)
{
    // These three values are what preset 5 would add, so choosing it later finds nothing new and
    // reports 0.
    openRules(prefsWith({
        {"a1", "domain_suffix", "alipay.com", "direct"},
        {"a2", "domain_suffix", "alipay.cn", "direct"},
        {"a3", "domain_suffix", "alipayobjects.com", "direct"},
    }));

    openEditor("rule:a1");
    EXPECT_FALSE(onScreen("rulePresets"));
    // When a rule is edited the preset buttons are not created at all, rather than just hidden.
    EXPECT_FALSE(item("rulePreset:0"));
    EXPECT_EQ(item("ruleSave")->property("label").toString(), QStringLiteral("Save"));
    closeEditor();

    // The cases share one running app, so their order matters: 3 rules stay 3 after the first
    // preset, then 3 + 4 = 7 after the second.
    const struct {
        int preset;
        const char *message;
        qsizetype rules;
    } cases[] = {
        {5, "Added 0 Alipay rules → Direct", 3},
        {3, "Added 4 Netflix rules → Proxy", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        click("rulesAdd");
        waitForEditor();
        EXPECT_EQ(item("ruleSave")->property("label").toString(), QStringLiteral("Add rule"));
        for (int i = 0; i < 7; ++i)
            EXPECT_TRUE(onScreen(QStringLiteral("rulePreset:%1").arg(i))) << i;
        // Emptied so that the wait below ends on this round's message and not on the text left by
        // the round before. Choosing a preset closes the editor by itself, without the save
        // button.
        item("toast")->setProperty("text", QString());
        click(QStringLiteral("rulePreset:%1").arg(c.preset));
        ASSERT_TRUE(waitUntil([&] { return !item("ruleEditor") && !toast().isEmpty(); }));
        EXPECT_EQ(toast(), QString::fromUtf8(c.message));
        EXPECT_EQ(controller->userRules()->rules().size(), c.rules);
    }
}

TEST_F(RulesTest, SignedOutTheStatusLineSaysTheRulesStayOnThisDevice)
{
    openRules(kFourRules);
    // Establishes the state the rest depends on: the status text, the cloud icon and the absence
    // of a sync all follow from being signed out.
    EXPECT_FALSE(controller->account()->isSignedIn());
    EXPECT_EQ(text("rulesStatus"), QStringLiteral("Saved on this device · sign in to sync"));
    EXPECT_EQ(item("rulesCloud")->property("name").toString(), QStringLiteral("cloudOff"));
    EXPECT_FALSE(controller->userRules()->syncing()) << "opening the screen signed out starts no synchronisation";
}

TEST_F(RulesTest, ADisabledRuleIsDrawnAtHalfOpacityAndTheSwitchTurnsRulesOnAndOff)
{
    openRules(kFourRules);
    EXPECT_DOUBLE_EQ(item("rule:r1")->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(item("rule:r4")->opacity(), 0.5);
    EXPECT_FALSE(item("ruleSwitch:r4")->property("checked").toBool());

    click("ruleSwitch:r1");
    ASSERT_TRUE(waitUntil([&] { return !stored("r1")->enabled; }));
    // The stored rule changes first and the row is checked after it. The row may be missing for a
    // moment while it is replaced, hence the null check before its opacity.
    ASSERT_TRUE(waitUntil([&] { return item("rule:r1") && item("rule:r1")->opacity() == 0.5; }));
    click("ruleSwitch:r4");
    ASSERT_TRUE(waitUntil([&] { return stored("r4")->enabled; }));
    ASSERT_TRUE(waitUntil([&] { return item("rule:r4") && item("rule:r4")->opacity() == 1.0; }));
    EXPECT_FALSE(onScreen("ruleEditor")) << "the switch does not open the editor";
}

TEST_F(RulesTest, SwipeAndMenuDeleteLeaveTombstones)
{
    openRules(kFourRules);
    // Drags a row to the left by a fraction of its width. On a row 400 wide, 0.5 starts at 220 and
    // ends at 20, so the pointer stays inside the row; 0.2 moves it by 80. The row is looked up on
    // each call.
    const auto swipe = [&](const char *name, double fraction) {
        QQuickItem *row = item(name);
        ASSERT_TRUE(row);
        const QPointF from = row->mapToScene(QPointF(row->width() * 0.55, row->height() / 2));
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from.toPoint());
        const int steps = 12;
        // Moves in twelve small steps, as a hand would, instead of one jump. The last step and the
        // release fall on the same point.
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(view.get(), (from - QPointF(row->width() * fraction * i / steps, 0)).toPoint());
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, (from - QPointF(row->width() * fraction, 0)).toPoint());
    };

    click("ruleMenu:r3");
    ASSERT_TRUE(waitUntil([&] { return onScreen("ruleDelete:r3"); }));
    click("ruleDelete:r3");
    ASSERT_TRUE(waitUntil([&] { return stored("r3")->deleted; }));
    EXPECT_FALSE(item("rule:r3"));
    // The next click aims at r1's menu, so the rows must have their final places first; while they
    // overlap the click could land on another row.
    ASSERT_TRUE(waitUntil([&] { return rowsPlaced(); }));

    // The menu's other entry edits the rule.
    click("ruleMenu:r1");
    ASSERT_TRUE(waitUntil([&] { return onScreen("ruleEdit:r1"); }));
    click("ruleEdit:r1");
    waitForEditor();
    EXPECT_EQ(text("ruleValueField"), QStringLiteral("example.com"));
    EXPECT_EQ(text("ruleEditorTitle"), QStringLiteral("Edit rule"));
    closeEditor();

    // A short swipe springs back and deletes nothing, nor opens the editor.
    swipe("rule:r2", 0.2);
    ASSERT_TRUE(waitUntil([&] { return item("rule:r2")->x() == 0; }));
    EXPECT_FALSE(stored("r2")->deleted);
    EXPECT_FALSE(item("ruleEditor"));

    // Half the width is past the point where a swipe deletes, while the 0.2 above is short of it.
    swipe("rule:r2", 0.5);
    ASSERT_TRUE(waitUntil([&] { return stored("r2")->deleted; }));
    EXPECT_FALSE(item("rule:r2"));
    EXPECT_FALSE(item("ruleEditor"));
    ASSERT_TRUE(waitUntil([&] { return rowsPlaced(); }));

    EXPECT_EQ(controller->userRules()->rules().size(), 4) << "deleted rules stay as tombstones";
    // Four stored rules less r2 and r3 leave two. r4 started disabled and is still counted, so
    // active here means not deleted, whether or not the rule is switched on.
    EXPECT_EQ(controller->userRules()->activeCount(), 2);
    EXPECT_EQ(text("rulesCount"), QStringLiteral("2 / 200"));
    EXPECT_EQ(shownValues(), (QStringList{"example.com", "10.0.0.0/8"}));
}
