/*
 * Builds a modal, fixed-size dialog with one "Remote" tab that edits the remote-session fields of
 * a TTransferSettings record. SetSettings copies a record into the controls, and Settings copies
 * the controls back onto a record the caller passes in, parsing the three numeric fields with
 * NumberOf. OK goes through accept, which runs CheckValues and, when it returns a message, shows
 * it through the shared TDialogs and keeps the dialog open. showEvent reapplies the pinging rule
 * on every show. SetHelpContexts finds labels and buttons again by the object names that
 * CreateRemotePage and CreateButtons gave them, so those names must stay in step.
 */
#include "app/gui/options_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <charconv>
#include <optional>

#include "app/gui/ansi_text.h"
#include "app/gui/dialogs.h"
#include "app/gui/digit_key_filter.h"
#include "app/gui/help_window.h"

namespace gavrix::gui {
namespace {

// Bounds used by CheckValues. 65535 is also the largest value a uint16_t holds, so a value that
// passes the checks survives the casts in Settings unchanged.
constexpr long long kMaxPort = 65535;
constexpr long long kMinPingInterval = 30;
constexpr long long kMinTimeout = 60;
constexpr long long kMaxSeconds = 65535;

// The field as a whole decimal number (sign allowed), or nothing.
std::optional<long long> NumberOf(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  long long value = 0;
  const char* end = s.data() + s.size();
  // std::from_chars rejects a leading '+', so the bool offset skips one '+' character: "+80" is
  // parsed from "80" and gives 80, while "-5" is passed through and gives -5.
  const auto [stop, ec] = std::from_chars(s.data() + (!s.empty() && s[0] == '+'), end, value);
  // The whole trimmed field must be consumed. "80x" stops at 'x' and returns nothing. A number too
  // large for long long sets an out-of-range errc and also returns nothing.
  if (s.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

QString NotAnInteger(const QString& text) { return QStringLiteral("'%1' is not a valid integer value").arg(text); }

// The message of a range check: a conversion failure, an out-of-range
// value, or empty.
QString RangeCheck(const QString& text, long long low, long long high, const QString& message) {
  // Examples: "abc" gives the not-an-integer message. "70000" against 0..65535 gives the caller's
  // message. "80" gives an empty string, meaning the check passed.
  const std::optional<long long> value = NumberOf(text);
  if (!value) return NotAnInteger(text);
  return *value < low || *value > high ? message : QString();
}

// Sets the object name and returns the same pointer, so a control can be created, named and stored
// in one expression. SetHelpContexts later looks some of these names up.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

TOptionsDlg::TOptionsDlg(TDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
  setObjectName(QStringLiteral("OptionsDlg"));
  setWindowTitle(QStringLiteral("Options"));
  setModal(true);
  // pages_ must exist before CreateRemotePage adds its tab and before CreateButtons puts it into
  // the dialog's layout.
  pages_ = Named(new QTabWidget(this), "OptionsPageControl");
  CreateRemotePage();
  CreateButtons();
  SetHelpContexts();
  // Fixes the size from the finished layout's size hint, so it has to come after every control and
  // layout has been added.
  setFixedSize(sizeHint());
}

void TOptionsDlg::CreateRemotePage() {
  auto* remote_page = Named(new QWidget, "RemoteSheet");
  pages_->addTab(remote_page, QStringLiteral("Remote"));
  auto* group = Named(new QGroupBox(QStringLiteral("Remote Session Settings"), remote_page), "RemoteGroupBox");
  (new QVBoxLayout(remote_page))->addWidget(group);

  address_ = Named(new QLineEdit(group), "IPAddressEdit");
  host_ = Named(new QLineEdit(group), "HostNameEdit");
  port_ = Named(new QLineEdit(group), "PortEdit");
  service_ = Named(new QLineEdit(group), "ServiceEdit");
  timeout_ = Named(new QLineEdit(group), "TimeoutEdit");
  pinging_ = Named(new QCheckBox(QStringLiteral("Enable Pinging"), group), "EnablePingingCheckBox");
  ping_interval_ = Named(new QLineEdit(group), "PingIntervalEdit");
  compression_ = Named(new QSlider(Qt::Horizontal, group), "CompressionTrackBar");
  // The slider has ten positions, one per step. The None, Default and Max labels below it share
  // three equal-stretch columns, with Default centred and Max right-aligned.
  compression_->setRange(0, 9);
  compression_->setSingleStep(1);
  compression_->setPageStep(1);
  compression_->setTickInterval(1);
  compression_->setTickPosition(QSlider::TicksBelow);
  tracing_ = Named(new QCheckBox(QStringLiteral("Enable Tracing"), group), "EnableTracingCheckbox");
  auto* view_trace = Named(new QPushButton(QStringLiteral("View Trace Log..."), group), "ViewTraceLogButton");
  // Five characters are enough for 65535, the top of every range CheckValues allows for these
  // three fields.
  for (QLineEdit* edit : {port_, timeout_, ping_interval_}) {
    edit->setMaxLength(5);
    TDigitKeyFilter::Install(edit);
  }

  // Creates a named label inside the group. A non-null buddy ties the label to its control, while
  // the "secs" and compression-mark labels pass nullptr.
  auto label = [group](const char* caption, const char* name, QWidget* buddy) {
    auto* l = Named(new QLabel(QString::fromLatin1(caption), group), name);
    if (buddy) l->setBuddy(buddy);
    return l;
  };
  QLabel* address_label = label("IP Address", "IPAddressLabel", address_);
  QLabel* host_label = label("Host Name", "HostNameLabel", host_);
  QLabel* port_label = label("Port", "PortLabel", port_);
  QLabel* service_label = label("Service", "ServiceLabel", service_);
  QLabel* timeout_label = label("Timeout", "TimeoutLabel", timeout_);
  QLabel* timeout_secs = label("secs", "TimeoutSecsLabel", nullptr);
  QLabel* interval_label = label("Ping Interval", "PingIntervalLabel", ping_interval_);
  QLabel* interval_secs = label("secs", "PingIntervalSecsLabel", nullptr);
  QLabel* compression_label = label("Compression", "CompressionLabel", compression_);
  auto* marks = new QHBoxLayout;
  QLabel* none = label("None", "CompressionNoneLabel", nullptr);
  QLabel* standard = label("Default", "CompressionDefaultLabel", nullptr);
  QLabel* max = label("Max", "CompressionMaxLabel", nullptr);
  standard->setAlignment(Qt::AlignHCenter);
  max->setAlignment(Qt::AlignRight);
  marks->addWidget(none, 1);
  marks->addWidget(standard, 1);
  marks->addWidget(max, 1);

  // The grid has three columns: caption, control, and a third column for the "secs" units or the
  // View Trace Log button. Wide controls span columns 1 and 2.
  auto* grid = new QGridLayout(group);
  grid->addWidget(address_label, 0, 0);
  grid->addWidget(address_, 0, 1, 1, 2);
  grid->addWidget(host_label, 1, 0);
  grid->addWidget(host_, 1, 1, 1, 2);
  grid->addWidget(port_label, 2, 0);
  grid->addWidget(port_, 2, 1);
  grid->addWidget(service_label, 3, 0);
  grid->addWidget(service_, 3, 1, 1, 2);
  grid->addWidget(timeout_label, 4, 0);
  grid->addWidget(timeout_, 4, 1);
  grid->addWidget(timeout_secs, 4, 2);
  grid->addWidget(pinging_, 5, 0, 1, 3);
  grid->addWidget(interval_label, 6, 0);
  grid->addWidget(ping_interval_, 6, 1);
  grid->addWidget(interval_secs, 6, 2);
  grid->addWidget(compression_label, 7, 0);
  grid->addWidget(compression_, 7, 1, 1, 2);
  grid->addLayout(marks, 8, 1, 1, 2);
  grid->addWidget(tracing_, 9, 0, 1, 2);
  grid->addWidget(view_trace, 9, 2);

  // clicked is emitted only by user interaction and not by setChecked in SetSettings, which is why
  // showEvent also runs PingingRule.
  connect(pinging_, &QCheckBox::clicked, this, [this] { PingingRule(); });
  // OnViewTraceLog may be left empty, in which case the click does nothing.
  connect(view_trace, &QPushButton::clicked, this, [this] {
    if (OnViewTraceLog) OnViewTraceLog();
  });
}

// OK and Cancel below the pages.
void TOptionsDlg::CreateButtons() {
  auto* ok = Named(new QPushButton(QStringLiteral("&OK"), this), "OKButton");
  ok->setDefault(true);
  auto* cancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "CancelButton");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addLayout(buttons);

  // OK is connected to the overriding accept, so validation runs first. Cancel goes straight to
  // QDialog::reject.
  connect(ok, &QPushButton::clicked, this, &TOptionsDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Help context numbers, with What's This on every control's pop-up menu.
// The labels and buttons are found by their object names.
void TOptionsDlg::SetHelpContexts() {
  // findChild searches the dialog's children recursively. Each name here must match the one set in
  // CreateRemotePage or CreateButtons, or the lookup yields nullptr.
  auto named = [this](const char* name) { return findChild<QWidget*>(QString::fromLatin1(name)); };
  QWidget* address_label = named("IPAddressLabel");
  QWidget* host_label = named("HostNameLabel");
  QWidget* port_label = named("PortLabel");
  QWidget* service_label = named("ServiceLabel");
  QWidget* timeout_label = named("TimeoutLabel");
  QWidget* timeout_secs = named("TimeoutSecsLabel");
  QWidget* interval_label = named("PingIntervalLabel");
  QWidget* interval_secs = named("PingIntervalSecsLabel");
  QWidget* compression_label = named("CompressionLabel");
  QWidget* none = named("CompressionNoneLabel");
  QWidget* standard = named("CompressionDefaultLabel");
  QWidget* max = named("CompressionMaxLabel");
  QWidget* view_trace = named("ViewTraceLogButton");
  QWidget* ok = named("OKButton");
  QWidget* cancel = named("CancelButton");
  // Each caption, unit label and compression mark gets the same help context as the control it
  // belongs to.
  const std::pair<QWidget*, int> contexts[] = {
      {address_, 215},      {address_label, 215},  {host_, 97},          {host_label, 97},
      {port_, 216},         {port_label, 216},     {service_, 217},      {service_label, 217},
      {timeout_, 36},       {timeout_label, 36},   {timeout_secs, 36},   {pinging_, 37},
      {ping_interval_, 38}, {interval_label, 38},  {interval_secs, 38},  {compression_, 96},
      {compression_label, 96}, {none, 96},         {standard, 96},       {max, 96},
      {tracing_, 212},      {view_trace, 213},     {ok, 104},            {cancel, 105},
  };
  for (const auto& [control, context] : contexts) {
    SetHelpContext(control, context);
    AddWhatsThisMenu(control);
  }
}

// Numbers are written in plain decimal, so Settings and CheckValues can parse them back with
// NumberOf.
void TOptionsDlg::SetSettings(const app::TTransferSettings& s) {
  host_->setText(FromAnsi(s.RemoteHost));
  address_->setText(FromAnsi(s.RemoteAddress));
  port_->setText(QString::number(s.RemotePort));
  service_->setText(FromAnsi(s.RemoteService));
  timeout_->setText(QString::number(s.RemoteTimeout));
  pinging_->setChecked(s.RemotePinging);
  ping_interval_->setText(QString::number(s.RemotePingInterval));
  // QSlider clamps setValue to its range, so a stored compression outside 0..9 appears as 0 or 9.
  compression_->setValue(s.RemoteCompression);
  tracing_->setChecked(s.RemoteTracing);
}

// The record is taken by value, so fields that are not on this page keep whatever the caller
// passed in.
app::TTransferSettings TOptionsDlg::Settings(app::TTransferSettings record) const {
  record.RemoteHost = ToAnsi(host_->text());
  record.RemoteAddress = ToAnsi(address_->text());
  // Unparsable text gives port 0, while timeout and ping interval keep the record's own value. The
  // uint16_t casts wrap anything outside 0..65535: "70000" becomes 4464 and "-1" becomes 65535, so
  // the values hold only once CheckValues has passed.
  record.RemotePort = std::uint16_t(NumberOf(port_->text()).value_or(0));
  record.RemoteService = ToAnsi(service_->text());
  record.RemoteTimeout = std::uint16_t(NumberOf(timeout_->text()).value_or(record.RemoteTimeout));
  record.RemotePinging = pinging_->isChecked();
  record.RemotePingInterval = std::uint16_t(NumberOf(ping_interval_->text()).value_or(record.RemotePingInterval));
  // The slider range 0..9 always fits in uint8_t.
  record.RemoteCompression = std::uint8_t(compression_->value());
  record.RemoteTracing = tracing_->isChecked();
  return record;
}

// Checks run in a fixed order and the first failure's message is returned. isEmpty tests the
// untrimmed text, so a field of blanks counts as filled for the first two checks.
QString TOptionsDlg::CheckValues() const {
  if (host_->text().isEmpty() && address_->text().isEmpty())
    return QStringLiteral("You must specify a host name or IP address for a remote connection");
  if (port_->text().isEmpty() && service_->text().isEmpty())
    return QStringLiteral("You must specify a port or service for a remote connection");
  // A service stands for the port: an empty port beside it is no error.
  if (!port_->text().isEmpty()) {
    // Example: "70000" returns the range message, and "8o" returns the not-an-integer message.
    const QString port = RangeCheck(port_->text(), 0, kMaxPort,
                                    QStringLiteral("The port must be between 0 and ") + QString::number(kMaxPort));
    if (!port.isEmpty()) return port;
  }
  // Example: an interval of "10" fails here with the 30..65535 message before the timeout is
  // looked at.
  const QString interval =
      RangeCheck(ping_interval_->text(), kMinPingInterval, kMaxSeconds,
                 QStringLiteral("The ping interval must be between ") + QString::number(kMinPingInterval) +
                     QStringLiteral(" and ") + QString::number(kMaxSeconds));
  if (!interval.isEmpty()) return interval;
  // Last check: its message, or an empty string when the timeout is valid, becomes the result of
  // the whole method.
  return RangeCheck(timeout_->text(), kMinTimeout, kMaxSeconds,
                    QStringLiteral("The timeout must be between ") + QString::number(kMinTimeout) +
                        QStringLiteral(" and ") + QString::number(kMaxSeconds));
}

// Only a passing CheckValues reaches QDialog::accept, so exec() reports Accepted only when every
// field is valid.
void TOptionsDlg::accept() {
  const QString failure = CheckValues();
  if (!failure.isEmpty()) {
    dialogs_.ShowError(this, failure);
    return;
  }
  QDialog::accept();
}

// Runs on every show: the base handler first, then the pinging rule for whatever SetSettings
// loaded, then the first tab with focus on the address field.
void TOptionsDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  PingingRule();
  pages_->setCurrentIndex(0);
  address_->setFocus();
}

// The field is made read-only rather than disabled. ClickFocus drops it from the Tab order but
// still lets a click focus it.
void TOptionsDlg::PingingRule() {
  const bool on = pinging_->isChecked();
  ping_interval_->setReadOnly(!on);
  ping_interval_->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
  // Only the Base role of the edit's own palette changes. The colour is taken from the dialog's
  // palette, so switching pinging back on restores the normal background.
  QPalette palette = ping_interval_->palette();
  palette.setColor(QPalette::Base, this->palette().color(on ? QPalette::Base : QPalette::Button));
  ping_interval_->setPalette(palette);
}

}  // namespace gavrix::gui
