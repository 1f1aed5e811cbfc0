/*
 * Builds the page as four collapsible sections under a short instruction and reports choices
 * through two signals. Each combo box entry carries its choice as item data next to the translated
 * text, and the two choice methods read that data back, so the language never affects what is
 * stored. capture_size turns such a choice into numbers for whoever configures the webcam. Nothing
 * is applied or saved here.
 */
#include "window/camera_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "i18n/translations.h"
#include "output_pref.h"
#include "theme/widgets.h"

namespace lumora::ui {

namespace {

QString fill(QString text, const QString& first) { return text.replace("{0}", first); }

QLabel* wrapped_label(const QString& text, QWidget* parent, bool meta) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (meta) label->setObjectName("MetaLabel");
    return label;
}

}  // namespace

// Needs exactly two whole numbers around one "x": "1920x1080" splits into "1920" and "1080" and
// gives the pair. Text without an "x" yields one part, "1x2x3" yields three and "1920x" has an
// empty second part that toInt rejects, so all of these give nullopt.
std::optional<std::pair<int, int>> capture_size(const QString& choice) {
    const QStringList parts = choice.split('x');
    if (parts.size() != 2) return std::nullopt;
    bool width_ok = false, height_ok = false;
    const int width = parts[0].toInt(&width_ok);
    const int height = parts[1].toInt(&height_ok);
    if (!width_ok || !height_ok) return std::nullopt;
    return std::pair{width, height};
}

CameraPage::CameraPage(bool driver_registered, const QString& engine_version, QWidget* parent) : QWidget(parent) {
    setObjectName("Glassy");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    layout->addWidget(wrapped_label(
        fill(MainWindowText::tr("Pick the webcam in the bar below, press Start, then choose \"{0}\" as the camera "
                                "in Zoom, Teams, Meet, OBS or any other video app."),
             "Lumora"),
        this, true));

    auto* input = new CollapsibleSection(MainWindowText::tr("Camera input"), this);
    capture_box_ = new QComboBox(input);
    capture_box_->addItem(MainWindowText::tr("1280×720, the camera's own mode (default)"), QString());
    capture_box_->addItem(MainWindowText::tr("1920×1080, downscaled to 720p (sharper, quieter)"),
                          QStringLiteral("1920x1080"));
    capture_box_->setToolTip(MainWindowText::tr("What Lumora asks the webcam for. This is the input; the size your "
                                                "video apps receive is set below. Takes effect at the next Start."));
    // Connected after the entries are added, because the first addItem moves the index from -1 to
    // 0 and would already emit. The signal also fires when code changes the index, so restoring a
    // choice has to expect the handler to run.
    connect(capture_box_, &QComboBox::currentIndexChanged, this, &CameraPage::option_changed);
    input->body_layout()->addWidget(capture_box_);
    layout->addWidget(input);

    auto* output = new CollapsibleSection(MainWindowText::tr("Output size"), this);
    output_box_ = new QComboBox(output);
    output_box_->addItem(MainWindowText::tr("1280×720 first (default)"), QString(SIZE_720));
    output_box_->addItem(MainWindowText::tr("1920×1080 first"), QString(SIZE_1080));
    output_box_->setToolTip(MainWindowText::tr("Which size Lumora offers first. Zoom, Teams and Meet take whatever is "
                                               "offered first and never ask for anything else; OBS and other "
                                               "streaming tools can choose either. Applied when the camera next "
                                               "starts."));
    // The output size has a signal of its own because it takes another path than the other
    // options: the window writes it to a separate preference instead of pushing it to the engine
    // with the parameters.
    connect(output_box_, &QComboBox::currentIndexChanged, this, &CameraPage::output_size_changed);
    output->body_layout()->addWidget(output_box_);
    output->body_layout()->addWidget(wrapped_label(
        MainWindowText::tr("Your video app picks from the sizes Lumora offers, and meeting apps always take the "
                           "first one. Press Stop then Start to apply it; 1080p costs a little more GPU time."),
        output, true));
    layout->addWidget(output);

    auto* behaviour = new CollapsibleSection(MainWindowText::tr("Behaviour"), this);
    tray_option_ = new QCheckBox(MainWindowText::tr("Keep the camera running in the tray when the window is closed"),
                                 behaviour);
    // Both options get their defaults before toggled is connected, so building the page announces
    // no change.
    tray_option_->setChecked(true);
    autostart_option_ = new QCheckBox(fill(MainWindowText::tr("Start the camera when {0} opens"), "Lumora"), behaviour);
    autostart_option_->setChecked(false);
    for (QCheckBox* option : {tray_option_, autostart_option_}) {
        connect(option, &QCheckBox::toggled, this, &CameraPage::option_changed);
        behaviour->body_layout()->addWidget(option);
    }
    layout->addWidget(behaviour);

    auto* this_pc = new CollapsibleSection(MainWindowText::tr("This PC"), this);
    // Both texts are set once from the constructor's arguments; nothing in this class refreshes
    // them later.
    driver_label_ = wrapped_label(driver_registered
                                      ? MainWindowText::tr("Camera driver: registered")
                                      : MainWindowText::tr("Camera driver: not registered. Reinstall Lumora."),
                                  this_pc, false);
    engine_label_ = wrapped_label(engine_description(engine_version), this_pc, false);
    this_pc->body_layout()->addWidget(driver_label_);
    this_pc->body_layout()->addWidget(engine_label_);
    layout->addWidget(this_pc);
    layout->addStretch(1);
}

QString CameraPage::capture_choice() const { return capture_box_->currentData().toString(); }

// With no current entry the data is an invalid QVariant, which reads as an empty string. The
// fallback keeps that from reaching the code that writes the preference.
QString CameraPage::output_choice() const {
    const QString choice = output_box_->currentData().toString();
    return choice.isEmpty() ? QString(SIZE_720) : choice;
}

}  // namespace lumora::ui
