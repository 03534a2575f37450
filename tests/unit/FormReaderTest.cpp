// The form reader against small descriptions written here: what a good one
// builds, and the exact message for each fault.
#include <gtest/gtest.h>

#include <QWidget>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Exception.h"
#include "FormClassRegistry.h"
#include "FormReader.h"
#include "FormText.h"
#include "OffscreenApplication.h"
#include "Resources.h"
#include "TButton.h"
#include "TForm.h"
#include "components/NativeControl.h"

namespace {

class TTestForm : public TForm {
  public:
    TTestForm(TComponent* Owner, Construction construction) : TForm(Owner, construction) {}

    TButton* ButtonA = nullptr;
    TButton* ButtonB = nullptr;
    std::vector<std::string> events;

    void Clicked(TObject* Sender) {
        events.push_back("Clicked " + dynamic_cast<TComponent*>(Sender)->Name());
    }
    void Created(TObject*) { events.push_back("Created"); }

  protected:
    // The tests read their own texts instead of a resource.
    void AfterConstruction() override {}
};

const RegisterForm<TTestForm> kTestFormClass{
    "TTestForm",
    {PublishField("ButtonA", &TTestForm::ButtonA), PublishField("ButtonB", &TTestForm::ButtonB)},
    {PublishHandler("Clicked", &TTestForm::Clicked),
     PublishHandler("Created", &TTestForm::Created)},
};

class FormReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { InitializeOffscreenApplication(); }

    std::unique_ptr<TTestForm> Read(const std::string& text) {
        std::unique_ptr<TTestForm> form(New<TTestForm>(nullptr));
        ReadForm(*form, *FindFormClass(typeid(TTestForm)), "TESTFORM", text);
        return form;
    }
};

const char* const kGood = R"(object Tester: TTestForm
  Left = 10
  Top = -20
  Width = 300
  Height = 200
  Caption = 'It''s a test'
  Color = clBtnFace
  Font.Style = [fsBold, fsItalic]
  OnCreate = Created
  PixelsPerInch = 192
  object ButtonA: TButton
    Tag = 7
    Left = 20
    Top = 40
    Width = 100
    Height = 60
    Caption = 'A'
    TabOrder = 1
    OnClick = Clicked
  end
  object ButtonB: TButton
    Caption = 'B'
  end
end
)";

TEST_F(FormReaderTest, GoodDescriptionBuildsBindsAndScalesTheForm) {
    auto form = Read(kGood);
    EXPECT_EQ(form->Name(), "Tester");
    EXPECT_EQ(form->Caption(), "It's a test");
    EXPECT_EQ(form->Top(), -20);
    EXPECT_EQ(form->Font().Style, (std::vector<std::string>{"fsBold", "fsItalic"}));
    ASSERT_NE(form->ButtonA, nullptr);
    ASSERT_NE(form->ButtonB, nullptr);
    EXPECT_EQ(form->ButtonA->Owner(), form.get());
    EXPECT_EQ(form->ButtonA->Parent(), form.get());
    EXPECT_EQ(form->ButtonA->Tag(), 7);
    EXPECT_EQ(form->ButtonA->Caption(), "A");
    EXPECT_EQ(form->ButtonA->TabOrder(), 1);
    // Designed at 192 dpi: half as many of the toolkit's 96-dpi pixels.
    EXPECT_EQ(form->ButtonA->Native().widget->geometry(), QRect(10, 20, 50, 30));

    form->ButtonA->Click();
    form->ButtonB->Click();  // No OnClick: nothing happens.
    ASSERT_TRUE(form->OnCreate);
    form->OnCreate(form.get());
    EXPECT_EQ(form->events, (std::vector<std::string>{"Clicked ButtonA", "Created"}));
}

TEST_F(FormReaderTest, CrAndCrLfLineEndsReadAsLf) {
    for (const std::string line_end : {"\r", "\r\n"}) {
        std::string text = kGood;
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + line_end.size())) {
            text.replace(at, 1, line_end);
        }
        auto form = Read(text);
        EXPECT_EQ(form->Caption(), "It's a test");
        ASSERT_NE(form->ButtonA, nullptr);
        EXPECT_EQ(form->ButtonA->Tag(), 7);
        EXPECT_EQ(form->ButtonA->Native().widget->geometry(), QRect(10, 20, 50, 30));
    }
}

struct FaultCase {
    const char* name;
    const char* text;
    const char* message;
};

void PrintTo(const FaultCase& param, std::ostream* out) { *out << param.name; }

class FormFaultTest : public FormReaderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FormFaultTest, FaultIsAnExceptionNamingThePlaceAndWhatWasExpected) {
    try {
        Read(GetParam().text);
        FAIL() << "the description was accepted";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), GetParam().message);
    }
}

// Two buttons every good description needs.
#define BUTTONS "  object ButtonA: TButton\n  end\n  object ButtonB: TButton\n  end\n"

const FaultCase kFaults[] = {
    {"Empty", "", "TESTFORM, line 1, column 1: expected 'object', found the end of the text"},
    {"NotAnObject", "thing F: TTestForm\nend\n",
     "TESTFORM, line 1, column 1: expected 'object', found 'thing'"},
    {"NoColon", "object F TTestForm\nend\n",
     "TESTFORM, line 1, column 10: expected ':' after the object's name, found 'TTestForm'"},
    {"WrongFormClass", "object F: TForm1\nend\n",
     "TESTFORM, line 1, column 11: expected the form class 'TTestForm', found 'TForm1'"},
    {"UnknownClass", "object F: TTestForm\n  object ButtonA: TLabel\n  end\nend\n",
     "TESTFORM, line 2, column 19: unknown class 'TLabel'; the known classes are TButton"},
    {"UnknownProperty", "object F: TTestForm\n  Lefty = 3\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 3: unknown property 'Lefty' of TTestForm"},
    {"UnknownButtonProperty",
     "object F: TTestForm\n  object ButtonA: TButton\n    Colour = clBtnFace\n  end\nend\n",
     "TESTFORM, line 3, column 5: unknown property 'Colour' of TButton"},
    {"UnknownField", "object F: TTestForm\n  object ButtonZ: TButton\n  end\nend\n",
     "TESTFORM, line 2, column 3: TTestForm has no published field 'ButtonZ'"},
    {"MissingField", "object F: TTestForm\n  object ButtonA: TButton\n  end\nend\n",
     "TESTFORM, line 1, column 1: the published field 'ButtonB' of TTestForm has no component in "
     "the description"},
    {"ButtonInsideAButton",
     "object F: TTestForm\n  object ButtonA: TButton\n    object ButtonB: TButton\n    end\n  "
     "end\nend\n",
     "TESTFORM, line 3, column 5: TButton cannot hold other components; only the form does"},
    {"DuplicateComponent",
     "object F: TTestForm\n" BUTTONS "  object ButtonA: TButton\n  end\nend\n",
     "TESTFORM, line 6, column 3: a component named 'ButtonA' already exists in F"},
    {"UnknownHandler",
     "object F: TTestForm\n  object ButtonA: TButton\n    OnClick = Clicked2\n  end\nend\n",
     "TESTFORM, line 3, column 15: the property 'OnClick' of TButton takes the name of a published "
     "handler of "
     "TTestForm (Clicked, Created), found 'Clicked2'"},
    {"IntegerWanted", "object F: TTestForm\n  Left = 'x'\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 10: the property 'Left' of TTestForm takes an integer, found the "
     "string 'x'"},
    {"StringWanted", "object F: TTestForm\n  Caption = 12\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 13: the property 'Caption' of TTestForm takes a 'string', found the "
     "number 12"},
    {"UnknownColour", "object F: TTestForm\n  Color = clRed\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 11: the property 'Color' of TTestForm takes one of clBtnFace, "
     "clBtnText, clWindow, "
     "clWindowText, found 'clRed'"},
    {"BooleanWanted", "object F: TTestForm\n  OldCreateOrder = 0\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 20: the property 'OldCreateOrder' of TTestForm takes one of False, "
     "True, found the "
     "number 0"},
    {"UnknownStyle", "object F: TTestForm\n  Font.Style = [fsBold, fsWavy]\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 16: the property 'Font.Style' of TTestForm takes a set of fsBold, "
     "fsItalic, "
     "fsUnderline, fsStrikeOut, found the set [fsBold, fsWavy]"},
    {"SetWanted", "object F: TTestForm\n  Font.Style = fsBold\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 16: the property 'Font.Style' of TTestForm takes a set of fsBold, "
     "fsItalic, "
     "fsUnderline, fsStrikeOut, found 'fsBold'"},
    {"SetNotClosed", "object F: TTestForm\n  Font.Style = [fsBold\nend\n",
     "TESTFORM, line 3, column 1: expected ',' or ']' in the set, found 'end'"},
    {"SetTrailingComma", "object F: TTestForm\n  Font.Style = [fsBold,]\nend\n",
     "TESTFORM, line 2, column 24: expected an identifier in the set, found ']'"},
    {"PropertySetTwice", "object F: TTestForm\n  Left = 1\n  Top = 2\n  Left = 3\n" BUTTONS "end\n",
     "TESTFORM, line 4, column 3: the property 'Left' is set twice (first at line 2)"},
    {"NoEquals", "object F: TTestForm\n  Left 5\nend\n",
     "TESTFORM, line 2, column 8: expected '=' after the property name, found the number 5"},
    {"NoValue", "object F: TTestForm\n  Left =\nend\n",
     "TESTFORM, line 3, column 1: expected a value (a number, a 'string', an identifier or a "
     "[set]), found 'end'"},
    {"DanglingDot", "object F: TTestForm\n  Font. = 3\nend\n",
     "TESTFORM, line 2, column 9: expected a name after '.', found '='"},
    {"NumberTooBig", "object F: TTestForm\n  Left = 99999999999\nend\n",
     "TESTFORM, line 2, column 10: the number 99999999999 does not fit in 32 bits"},
    {"NumberGlued", "object F: TTestForm\n  Left = 12px\nend\n",
     "TESTFORM, line 2, column 12: unexpected character 'p' after the number 12"},
    {"StrayCharacter", "object F: TTestForm\n  Left = #5\nend\n",
     "TESTFORM, line 2, column 10: unexpected character '#'"},
    {"ControlByte", "object F: TTestForm\n  \x01\nend\n",
     "TESTFORM, line 2, column 3: unexpected character the byte 0x01"},
    {"UnterminatedString", "object F: TTestForm\n  Caption = 'abc\nend\n",
     "TESTFORM, line 2, column 13: unterminated string: it needs a closing ' on the same line"},
    {"UnterminatedBlock", "object F: TTestForm\n  object ButtonA: TButton\n  end\n",
     "TESTFORM, line 4, column 1: expected 'end' to close 'object F' of line 1, found the end of "
     "the text"},
    {"PropertyAfterChild", "object F: TTestForm\n" BUTTONS "  Left = 1\nend\n",
     "TESTFORM, line 6, column 3: expected 'end' to close 'object F' of line 1, found 'Left'"},
    {"TextAfterLastEnd", "object F: TTestForm\n" BUTTONS "end\nobject G: TTestForm\nend\n",
     "TESTFORM, line 7, column 1: expected the end of the text after the last 'end', found "
     "'object'"},
    {"FontHeightZero", "object F: TTestForm\n  Font.Height = 0\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 17: Font.Height must be from -1000 to -1 or from 1 to 1000, not 0"},
    {"FontHeightLowest", "object F: TTestForm\n  Font.Height = -2147483648\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 17: Font.Height must be from -1000 to -1 or from 1 to 1000, not "
     "-2147483648"},
    {"FontHeightTooTall", "object F: TTestForm\n  Font.Height = 1001\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 17: Font.Height must be from -1000 to -1 or from 1 to 1000, not "
     "1001"},
    {"NegativeWidth", "object F: TTestForm\n  Width = -1\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 11: Width must be from 0 to 32767, not -1"},
    {"NegativeButtonHeight",
     "object F: TTestForm\n  object ButtonA: TButton\n    Height = -33\n  end\nend\n",
     "TESTFORM, line 3, column 14: Height must be from 0 to 32767, not -33"},
    {"LeftTooFar", "object F: TTestForm\n  Left = 2147483647\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 10: Left must be from -32768 to 32767, not 2147483647"},
    {"TopTooFar", "object F: TTestForm\n  Top = -32769\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 9: Top must be from -32768 to 32767, not -32769"},
    {"WidthTooWide", "object F: TTestForm\n  Width = 32768\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 11: Width must be from 0 to 32767, not 32768"},
    {"CrLineEnds", "object F: TTestForm\r  Left = 1\r  Lefty = 3\r" BUTTONS "end\r",
     "TESTFORM, line 3, column 3: unknown property 'Lefty' of TTestForm"},
    {"CrLfLineEnds", "object F: TTestForm\r\n  Left = 1\r\n  Lefty = 3\r\n" BUTTONS "end\r\n",
     "TESTFORM, line 3, column 3: unknown property 'Lefty' of TTestForm"},
    {"TwoPropertiesOnALine", "object F: TTestForm\n  Left = 1 Top = 2\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 12: expected the end of the line after the property 'Left' (one "
     "property a line), found 'Top'"},
    {"PropertyAfterTheHeader", "object F: TTestForm Left = 1\n" BUTTONS "end\n",
     "TESTFORM, line 1, column 21: expected the end of the line after 'object F: TTestForm', found "
     "'Left'"},
    {"TwoEndsOnALine", "object F: TTestForm\n  object ButtonA: TButton\n  end end\n",
     "TESTFORM, line 3, column 7: expected the end of the line after 'end', found 'end'"},
    {"ZeroPixelsPerInch", "object F: TTestForm\n  PixelsPerInch = 0\n" BUTTONS "end\n",
     "TESTFORM, line 2, column 19: PixelsPerInch must be positive, not 0"},
};

INSTANTIATE_TEST_SUITE_P(Faults, FormFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FormReaderTest, NestingDeeperThanTheLimitIsRefused) {
    std::string text;
    for (int depth = 0; depth <= kMaxFormNesting; ++depth) {
        text += "object B" + std::to_string(depth) + ": TButton\n";
    }
    try {
        ParseFormText("TESTFORM", text);
        FAIL() << "the description was accepted";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "TESTFORM, line 33, column 1: objects nest more than 32 deep");
    }
}

// A Turkish locale built for the test, in force while it lives: there
// std::toupper('i') is not 'I' and the byte 0xDD is a letter.
class TurkishLocale {
  public:
    TurkishLocale() {
        char pattern[] = "/tmp/form-reader-locale-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        directory_ = pattern;
        const std::string command =
            "localedef -i tr_TR -f ISO-8859-9 " + directory_ + "/tr_TR.ISO-8859-9 >/dev/null 2>&1";
        // Its status is not telling (warnings make it nonzero): whether the
        // locale can then be set is.
        [[maybe_unused]] const int status = std::system(command.c_str());
        setenv("LOCPATH", directory_.c_str(), 1);
        active_ = std::setlocale(LC_ALL, "tr_TR.ISO-8859-9") != nullptr;
    }
    ~TurkishLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        if (!directory_.empty()) {
            std::filesystem::remove_all(directory_);
        }
    }
    bool Active() const { return active_; }

  private:
    std::string directory_;
    bool active_ = false;
};

TEST_F(FormReaderTest, ResourceNamesAndIdentifiersIgnoreTheLocale) {
    const TurkishLocale turkish;
    if (!turkish.Active()) {
        GTEST_SKIP() << "no Turkish locale could be built here (localedef and the locales "
                        "package's sources are needed)";
    }
    ASSERT_NE(std::toupper('i'), 'I');
    EXPECT_EQ((FormClass{"TMainWindow", {}, {}}.ResourceName()), "TMAINWINDOW");
    try {
        ParseFormText("TESTFORM", "object F\xDD: TTestForm\nend\n");
        FAIL() << "a high byte was taken for a letter";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(),
                  "TESTFORM, line 1, column 9: unexpected character the byte 0xDD");
    }
}

TEST_F(FormReaderTest, MissingResourceIsNamed) {
    try {
        LoadResource("TNOSUCHFORM");
        FAIL() << "a resource that does not exist was found";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "the resource TNOSUCHFORM is missing from the executable");
    }
}

}  // namespace
