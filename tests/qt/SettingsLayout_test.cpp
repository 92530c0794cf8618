// The settings window's texts fit their controls whatever the desktop's font,
// size, style and scale; the arrangement stays the designed one.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/SettingsWindow.h"

namespace {

// Gives size first, then position, for failure messages: a rectangle 100 wide and 20 high at (2,
// 3) reads "100x20+2+3".
std::string Describe(const QRect& Rect)
{
  return QStringLiteral("%1x%2+%3+%4").arg(Rect.width()).arg(Rect.height()).arg(Rect.x()).arg(Rect.y()).toStdString();
}

// What a control draws its one line of text in, in its own coordinates.
struct TTextSpace {
  QString Text;
  QRect Space;
};

// Drops the mnemonic markers, which take no room on screen: "&Save" is measured as "Save". It
// removes each ampersand, so it suits captions that use them as markers alone.
QString Shown(const QString& Caption) { return QString(Caption).remove(QLatin1Char('&')); }

// Rebuilds the option a style needs and asks that style for the contents rectangle, then narrows
// it by the edit's text margins. The placeholder is the one text measured.
std::vector<TTextSpace> LineEditSpaces(const QLineEdit& Edit)
{
  QStyleOptionFrame option;
  option.initFrom(&Edit);
  option.rect = Edit.rect();
  // initFrom fills only the fields common to all style options. Without the frame width, the style
  // would not take the frame off the contents and the space would come out too wide.
  option.lineWidth = Edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &Edit);
  option.features = QStyleOptionFrame::None;
  QRect contents = Edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &Edit);
  contents = contents.marginsRemoved(Edit.textMargins());
  // QLineEdit keeps two pixels free on either side of its text.
  contents.adjust(2, 0, -2, 0);
  return {{Edit.placeholderText(), contents}};
}

// Returns the placeholder first and then one entry for each item, all with the same edit field,
// since any of them may become the text shown. The field leaves out the frame and the arrow as the
// style places them.
std::vector<TTextSpace> ComboBoxSpaces(const QComboBox& Combo)
{
  QStyleOptionComboBox option;
  option.initFrom(&Combo);
  option.rect = Combo.rect();
  option.editable = false;
  option.frame = true;
  option.subControls = QStyle::SC_All;
  // The label is drawn one pixel in from the edit field's sides.
  const QRect field =
      Combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &Combo).adjusted(1, 0, -1, 0);
  std::vector<TTextSpace> spaces{{Combo.placeholderText(), field}};
  for (int i = 0; i < Combo.count(); ++i) spaces.push_back({Combo.itemText(i), field});
  return spaces;
}

// Contents chooses which part of the button holds the caption: for a check box the area beside the
// indicator, for a push button the area within its frame. The style gets the caption with its
// marker, the returned text is without it. The result has exactly one entry.
std::vector<TTextSpace> ButtonSpaces(const QAbstractButton& Button, QStyle::SubElement Contents)
{
  QStyleOptionButton option;
  option.initFrom(&Button);
  option.rect = Button.rect();
  option.text = Button.text();
  return {{Shown(Button.text()), Button.style()->subElementRect(Contents, &option, &Button)}};
}

struct TFontCase {
  const char* Family;
  int Points;
  const char* Style;
};

// Runs each test once for every row of kFontCases, with a fresh window built under that row's font
// and style. Both settings belong to the whole application, so they are saved before and put back
// after each test.
class SettingsLayout : public ::testing::TestWithParam<TFontCase> {
 protected:
  void SetUp() override
  {
    SavedFont_ = QApplication::font();
    // Kept by name, not by pointer: QApplication owns its style and deletes the old one when
    // another is set.
    SavedStyle_ = QApplication::style()->name();
    // Font and style are set before the window is built, so that its construction and first layout
    // already work with them.
    QFont font(QString::fromLatin1(GetParam().Family));
    font.setPointSize(GetParam().Points);
    QApplication::setFont(font);
    QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(GetParam().Style)));
    Window_ = std::make_unique<TSettingsWindow>();
    // The list as the program fills it.
    Window_->IntervalComboBox->addItems({"No update", "5", "10", "15", "30", "60", "120", "240"});
    // With no item current, the box shows its placeholder.
    Window_->IntervalComboBox->setCurrentIndex(-1);
    Window_->show();
    // Lets the show and layout events through, so that the tests read final geometry.
    QApplication::processEvents();
  }

  void TearDown() override
  {
    // The window goes first; otherwise it would still react to the style and font being put back.
    Window_.reset();
    QApplication::setStyle(QStyleFactory::create(SavedStyle_));
    QApplication::setFont(SavedFont_);
  }

  std::vector<QWidget*> Controls() const
  {
    // The order gives the numbers in the overlap messages: 0 is the domain edit, 5 the Save
    // button.
    return {Window_->DomainTextEdit,   Window_->TokenTextEdit, Window_->IntervalComboBox, Window_->NotificationCheckBox,
            Window_->CancelBtn,        Window_->SaveBtn};
  }

  QFont SavedFont_;
  QString SavedStyle_;
  std::unique_ptr<TSettingsWindow> Window_;
};

TEST_P(SettingsLayout, WindowTakesTheDesktopFont)
{
  // The face the desktop's font resolves to, also where the family asked for is not installed.
  EXPECT_EQ(QFontInfo(Window_->DomainTextEdit->font()).family().toStdString(),
            QFontInfo(QApplication::font()).family().toStdString());
  EXPECT_EQ(Window_->NotificationCheckBox->font().pointSize(), GetParam().Points);
}

TEST_P(SettingsLayout, EveryTextFitsTheSpaceItsControlGives)
{
  std::vector<std::pair<const QWidget*, std::vector<TTextSpace>>> controls{
      {Window_->DomainTextEdit, LineEditSpaces(*Window_->DomainTextEdit)},
      {Window_->TokenTextEdit, LineEditSpaces(*Window_->TokenTextEdit)},
      {Window_->IntervalComboBox, ComboBoxSpaces(*Window_->IntervalComboBox)},
      {Window_->NotificationCheckBox, ButtonSpaces(*Window_->NotificationCheckBox, QStyle::SE_CheckBoxContents)},
      {Window_->CancelBtn, ButtonSpaces(*Window_->CancelBtn, QStyle::SE_PushButtonContents)},
      {Window_->SaveBtn, ButtonSpaces(*Window_->SaveBtn, QStyle::SE_PushButtonContents)},
  };
  for (const auto& [control, spaces] : controls) {
    // Taken from the control's own font, which need not be the application's.
    const QFontMetrics metrics(control->font());
    for (const TTextSpace& space : spaces) {
      SCOPED_TRACE(space.Text.toStdString());
      // An empty text is zero wide and would pass the width check without showing anything, so it
      // ends the test.
      ASSERT_FALSE(space.Text.isEmpty());
      EXPECT_TRUE(control->rect().contains(space.Space)) << Describe(space.Space) << " outside the control";
      EXPECT_LE(metrics.horizontalAdvance(space.Text), space.Space.width()) << "clipped in " << Describe(space.Space);
      EXPECT_LE(metrics.height(), space.Space.height()) << "cut at top or bottom in " << Describe(space.Space);
    }
  }
}

TEST_P(SettingsLayout, ControlsLieInsideTheWindowAndApart)
{
  const std::vector<QWidget*> controls = Controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    const QRect area = controls[i]->geometry();
    EXPECT_TRUE(Window_->rect().contains(area)) << controls[i]->metaObject()->className() << " " << Describe(area);
    // Starting after i compares each pair once and no control with itself: six controls make 15
    // pairs.
    for (size_t j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(area.intersects(controls[j]->geometry())) << i << " overlaps " << j;
  }
}

TEST_P(SettingsLayout, ArrangementFollowsTheDesign)
{
  // QRect's right() and bottom() name the last pixel inside, left + width - 1. A strict "less
  // than" between two edges therefore means that the controls do not share a pixel.
  const QRect domain = Window_->DomainTextEdit->geometry(), token = Window_->TokenTextEdit->geometry(),
              interval = Window_->IntervalComboBox->geometry(), check = Window_->NotificationCheckBox->geometry(),
              cancel = Window_->CancelBtn->geometry(), save = Window_->SaveBtn->geometry();
  EXPECT_LT(domain.bottom(), token.top());
  EXPECT_EQ(domain.width(), token.width());
  // The list and the check box share the row under the edits, the list on the left.
  EXPECT_LT(token.bottom(), interval.top());
  EXPECT_LT(token.bottom(), check.top());
  EXPECT_LT(interval.right(), check.left());
  // center() rounds down, so controls of odd and even height can differ by one: a list 25 high at
  // y 0 has its centre at 12, a check box 20 high at y 2 has it at 11.
  EXPECT_LE(std::abs(interval.center().y() - check.center().y()), 1);
  // Cancel then Save at the bottom right, as wide as the edits reach.
  EXPECT_LT(std::max(interval.bottom(), check.bottom()), cancel.top());
  EXPECT_EQ(cancel.top(), save.top());
  EXPECT_LT(cancel.right(), save.left());
  EXPECT_EQ(save.right(), domain.right());
  EXPECT_EQ(check.right(), domain.right());
  EXPECT_EQ(interval.left(), domain.left());
  // The window's margins are even: as far from the bottom as the top, from the right as the left.
  EXPECT_EQ(Window_->height() - 1 - save.bottom(), domain.top());
  // For example, edits 376 wide at x 12 in a window 400 wide end at pixel 387, and 400 - 1 - 387 =
  // 12, the left margin again.
  EXPECT_EQ(Window_->width() - 1 - domain.right(), domain.left());
}

TEST_P(SettingsLayout, SizeFollowsTheContentsAndCannotShrink)
{
  EXPECT_GE(Window_->width(), kSettingsClientWidth);
  EXPECT_GE(Window_->height(), kSettingsClientHeight);
  // Minimum and maximum both equal the present size, so the user can't resize the window; the two
  // constants above are only a lower bound for it.
  EXPECT_EQ(Window_->minimumSize(), Window_->size());
  EXPECT_EQ(Window_->maximumSize(), Window_->size());
  // Stops the test here, because the next line uses the pointer.
  ASSERT_NE(Window_->layout(), nullptr) << "the window is not laid out from its contents";
  const QSize needed = Window_->layout()->totalMinimumSize();
  EXPECT_GE(Window_->width(), needed.width());
  EXPECT_GE(Window_->height(), needed.height());
  for (QWidget* control : Controls()) {
    SCOPED_TRACE(control->metaObject()->className());
    EXPECT_GE(control->width(), control->sizeHint().width());
    EXPECT_GE(control->height(), control->sizeHint().height());
  }
}

// The status line sits under the buttons, across the width the controls give; its lines wrap there
// and the window grows down to hold them, never wider.
TEST_P(SettingsLayout, StatusLineWrapsWithinTheWidthBelowTheButtons)
{
  const QSize bare = Window_->size();
  const QFontMetrics metrics(Window_->font());
  // A name with nowhere to break it: wider than the window, it breaks where it must.
  const QString name = QStringLiteral("home-server-in-the-basement-behind-the-second-router.dyn.example.org");
  struct Case {
    const char* Name;
    QString Text;
    int AtLeastLines;  // as given, and more where a line is wider than the window
  } cases[] = {
      {"the tooltip's lines after the title",
       "Last update: 04.01.2027 14:05:12\n"
       "Last attempt 14:05 failed: the service refused the token (HTTP 401): check the token",
       3},
      {"one short line", "Last update: Unknown", 1},
      {"a word wider than the window", name, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Window_->SetStatusText(c.Text);
    QApplication::processEvents();
    const QLabel* line = Window_->StatusLine;
    ASSERT_TRUE(line && line->isVisible());
    const QRect area = line->geometry(), domain = Window_->DomainTextEdit->geometry(),
                save = Window_->SaveBtn->geometry();
    EXPECT_EQ(Window_->width(), bare.width()) << "the status line widened the window";
    EXPECT_GT(Window_->height(), bare.height());
    EXPECT_LT(save.bottom(), area.top()) << "not below the buttons";
    EXPECT_EQ(area.left(), domain.left());
    EXPECT_EQ(area.right(), domain.right());
    EXPECT_EQ(Window_->height() - 1 - area.bottom(), domain.top()) << "the margins are uneven";
    EXPECT_EQ(Window_->minimumSize(), Window_->size()) << "the window became resizable";
    // Every line it lays out at its width fits its height.
    EXPECT_LE(line->heightForWidth(area.width()), area.height()) << "cut at the bottom";
    EXPECT_GE(area.height(), c.AtLeastLines * metrics.lineSpacing()) << "a line was not wrapped";
    for (QWidget* control : Controls()) EXPECT_FALSE(area.intersects(control->geometry()));
    if (c.Text == name) {
      EXPECT_GT(metrics.horizontalAdvance(name), area.width()) << "the name fits: the case shows nothing";
    }
  }

  Window_->SetStatusText(QString());
  QApplication::processEvents();
  EXPECT_EQ(Window_->StatusLine, nullptr);
  EXPECT_EQ(Window_->size(), bare) << "an empty status line takes room";
}

// Without a tray the Menu button sits left in the button row, its arrow well inside its border.
TEST_P(SettingsLayout, MenuButtonKeepsItsArrowClearOfTheBorder)
{
  QMenu menu;
  menu.addAction(QStringLiteral("&Quit"));
  Window_->SetWindowMenu(&menu);
  QApplication::processEvents();
  QPushButton* button = Window_->MenuButton;
  const QRect area = button->geometry(), cancel = Window_->CancelBtn->geometry();
  EXPECT_EQ(area.left(), Window_->DomainTextEdit->geometry().left());
  EXPECT_EQ(area.top(), cancel.top());
  EXPECT_EQ(area.height(), cancel.height());
  EXPECT_LT(area.right(), cancel.left());
  const std::vector<TTextSpace> caption = ButtonSpaces(*button, QStyle::SE_PushButtonContents);
  EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(caption[0].Text), caption[0].Space.width());

  // The arrow alone: the button drawn with its menu less the same button without one, both without a caption.
  const QString text = button->text();
  button->setText(QString());
  const QImage arrowed = button->grab().toImage();
  button->setMenu(nullptr);
  const QImage plain = button->grab().toImage();
  button->setText(text);
  Window_->SetWindowMenu(nullptr);
  ASSERT_EQ(arrowed.size(), plain.size());
  QRect arrow;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x)
      if (arrowed.pixel(x, y) != plain.pixel(x, y)) arrow |= QRect(x, y, 1, 1);
  ASSERT_FALSE(arrow.isEmpty()) << "no arrow drawn";
  const qreal scale = arrowed.devicePixelRatio();
  // In logical pixels, as the eye measures at any scale.
  constexpr qreal kClearance = 4;
  EXPECT_GE((plain.width() - 1 - arrow.right()) / scale, kClearance) << "against the right border: " << Describe(arrow);
  EXPECT_GE((plain.height() - 1 - arrow.bottom()) / scale, kClearance) << "against the bottom border: " << Describe(arrow);
  EXPECT_GE(arrow.top() / scale, kClearance) << "against the top border: " << Describe(arrow);
}

// A desktop font set while the window exists: the window grows with it.
TEST_P(SettingsLayout, FollowsAChangeOfTheDesktopFont)
{
  const QSize before = Window_->size();
  QFont larger = QApplication::font();
  // A 9 point case goes to 13. TearDown puts back the font saved in SetUp, so this change ends
  // with the test.
  larger.setPointSize(GetParam().Points + 4);
  QApplication::setFont(larger);
  // Handling the font change can post further events, such as layout requests; the extra rounds
  // let these run before the size is read.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_GT(Window_->width(), before.width());
  EXPECT_GT(Window_->height(), before.height());
  const QFontMetrics metrics(Window_->NotificationCheckBox->font());
  const std::vector<TTextSpace> space = ButtonSpaces(*Window_->NotificationCheckBox, QStyle::SE_CheckBoxContents);
  // The space is computed after the change from the control's present rectangle, so the larger
  // text is held against the grown control.
  EXPECT_LE(metrics.horizontalAdvance(space[0].Text), space[0].Space.width());
}

// Each row runs every test of the fixture. The point sizes and families vary under one style, and
// the last row changes the style.
const TFontCase kFontCases[] = {
    {.Family = "DejaVu Sans", .Points = 9, .Style = "Fusion"},
    {.Family = "DejaVu Sans", .Points = 10, .Style = "Fusion"},
    {.Family = "DejaVu Sans", .Points = 11, .Style = "Fusion"},
    {.Family = "DejaVu Sans", .Points = 12, .Style = "Fusion"},
    {.Family = "Liberation Sans", .Points = 9, .Style = "Fusion"},
    {.Family = "Liberation Sans", .Points = 11, .Style = "Fusion"},
    {.Family = "DejaVu Sans", .Points = 10, .Style = "Windows"},
};

INSTANTIATE_TEST_SUITE_P(Fonts, SettingsLayout, ::testing::ValuesIn(kFontCases),
                         [](const ::testing::TestParamInfo<TFontCase>& Info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and they must be unique: two rows may not agree in family, size and
                           // style. The first row gives "DejaVu_Sans_9pt_Fusion".
                           std::string name = std::string(Info.param.Family) + "_" +
                                              std::to_string(Info.param.Points) + "pt_" + Info.param.Style;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
