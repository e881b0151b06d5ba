// Which key goes out through the portal for Ctrl+V's `v` and for Tab, on
// keymaps compiled by xkbcommon from the system's own layout names: the
// keysym where the layout in use has it, else the code of a key that gives
// it in another layout of the keymap.
#include "platform/portal/KeyChoice.h"

#include <QTest>

#include <linux/input-event-codes.h>

#include <memory>

namespace {

// Drops the keymap's reference on every way out of a test row, including the early return of a
// failed QCOMPARE.
struct KeymapDeleter {
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};

} // namespace

class TestKeyChoice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void choice_data();
    void choice();

private:
    // Made once before the first row and shared by them all; each row compiles its own keymap from
    // it.
    xkb_context *m_context = nullptr;
};

void TestKeyChoice::initTestCase()
{
    // The flag keeps XKB_DEFAULT_* variables of the machine running the test from changing which
    // keymap a row compiles.
    m_context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    QVERIFY(m_context);
}

void TestKeyChoice::cleanupTestCase()
{
    xkb_context_unref(m_context);
}

void TestKeyChoice::choice_data()
{
    // A comma-separated list; its positions, from 0, are the group numbers that `current` and
    // `foundIn` use.
    QTest::addColumn<QString>("layout");
    // Matched to the layouts by position: "dvorak," gives the first layout the variant and the
    // second none.
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("current");  // -1: the caller does not know
    QTest::addColumn<uint>("keysym");
    QTest::addColumn<int>("code");     // 0: the keysym itself goes out
    QTest::addColumn<int>("foundIn");

    const uint v = XKB_KEY_v;
    const uint tab = XKB_KEY_Tab;
    QTest::newRow("us: v") << "us" << "" << 0 << v << 0 << 0;
    QTest::newRow("us, group unknown: v") << "us" << "" << -1 << v << 0 << 0;
    QTest::newRow("fr (AZERTY): v") << "fr" << "" << 0 << v << 0 << 0;
    QTest::newRow("de,ru with de in use: v") << "de,ru" << "" << 0 << v << 0 << 0;
    QTest::newRow("de,ru with ru in use: v from de") << "de,ru" << "" << 1 << v << KEY_V << 0;
    QTest::newRow("de,ru, group unknown: v from de") << "de,ru" << "" << -1 << v << KEY_V << 0;
    QTest::newRow("ru,us with ru in use: v from us") << "ru,us" << "" << 0 << v << KEY_V << 1;
    QTest::newRow("gr,us with gr in use: v from us") << "gr,us" << "" << 0 << v << KEY_V << 1;
    // Dvorak has v on the key that types a full stop in QWERTY, so a fixed KEY_V would type k
    // here.
    QTest::newRow("dvorak,ru with ru in use: dvorak's v key") << "us,ru" << "dvorak," << 1 << v << KEY_DOT << 0;
    QTest::newRow("ru alone: no v anywhere") << "ru" << "" << 0 << v << 0 << 0;
    QTest::newRow("gr alone: no v anywhere") << "gr" << "" << 0 << v << 0 << 0;
    QTest::newRow("us,ru with ru in use: Tab") << "us,ru" << "" << 1 << tab << 0 << 0;
    QTest::newRow("ru, group unknown: Tab") << "ru" << "" << -1 << tab << 0 << 0;
    QTest::newRow("us,ru with ru in use: Control_L") << "us,ru" << "" << 1 << uint(XKB_KEY_Control_L) << 0 << 0;
}

void TestKeyChoice::choice()
{
    QFETCH(QString, layout);
    QFETCH(QString, variant);
    QFETCH(int, current);
    QFETCH(uint, keysym);
    QFETCH(int, code);
    QFETCH(int, foundIn);

    const QByteArray layouts = layout.toUtf8();
    const QByteArray variants = variant.toUtf8();
    xkb_rule_names names{};
    // The struct holds bare pointers, so the two byte arrays above must live until the keymap is
    // compiled.
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layouts.constData();
    names.variant = variants.constData();
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_names(m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    QVERIFY2(keymap, "xkbcommon could not compile the keymap (xkb-data missing?)");
    // One comma means two groups. Without this check a dropped layout would shift or void the
    // group numbers the row relies on.
    QCOMPARE(xkb_keymap_num_layouts(keymap.get()), xkb_layout_index_t(layout.count(QLatin1Char(',')) + 1));

    const KeyChoice choice =
        chooseKey(keymap.get(), current < 0 ? XKB_LAYOUT_INVALID : xkb_layout_index_t(current), keysym);
    QCOMPARE(choice.keysym, xkb_keysym_t(keysym));
    // When the keysym itself goes out, `foundIn` is only a filler and neither code nor layout is
    // compared.
    if (code == 0) {
        QCOMPARE(choice.kind, KeyChoice::Kind::Keysym);
        return;
    }
    QCOMPARE(choice.kind, KeyChoice::Kind::Keycode);
    QCOMPARE(choice.evdevCode, code);
    QCOMPARE(choice.layout, xkb_layout_index_t(foundIn));
    // The key gives the keysym in that group, on its first level.
    const xkb_keysym_t *syms = nullptr;
    // XKB keycodes are evdev codes plus 8: KEY_V is 47, so key 55 is looked up. Level 0 means that
    // no Shift is needed, and the count of 1 that the key gives this keysym alone.
    QCOMPARE(xkb_keymap_key_get_syms_by_level(keymap.get(), xkb_keycode_t(code + 8), choice.layout, 0, &syms), 1);
    QCOMPARE(syms[0], xkb_keysym_t(keysym));
}

QTEST_GUILESS_MAIN(TestKeyChoice)
#include "tst_keychoice.moc"
