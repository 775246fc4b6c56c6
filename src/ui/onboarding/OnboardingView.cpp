/*
 * Runs the setup as three stacked pages under one header and one main button. The constructor
 * builds the pages, fills them from the settings and only then subscribes to setting changes.
 * Input travels in a circle: a control or folder choice writes to the settings object, and the
 * observation callback refreshes the widgets through showSettings(). advance() walks through the
 * pages by way of step_, from which showStep() derives page, header and button text. On the last
 * page it stores the setup as done and calls the hooks.
 */
#include "ui/onboarding/OnboardingView.h"

#include <QCheckBox>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/common/ElidedLabel.h"
#include "ui/settings/FolderPicker.h"
#include "ui/settings/Look.h"
#include "ui/settings/ModePicker.h"
#include "ui/settings/SettingsObservation.h"

namespace fildor {
namespace {

// The page gets no margins of its own, since the view's outer layout already keeps 16 around
// everything.
QVBoxLayout* stepLayout(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

}  // namespace

// Settings and picker are held by reference and must outlive the view. The widget pointers have no
// initial values, so the step functions have to run before showSettings() or showStep() touches
// them.
OnboardingView::OnboardingView(AppSettings& settings, FolderPicker& picker, SettingsHooks hooks,
                               std::chrono::milliseconds stepAnimation, QWidget* parent)
    : QWidget(parent), settings_(settings), picker_(picker), hooks_(std::move(hooks)), stepAnimation_(stepAnimation) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);

    header_ = look::label(QString(), look::TextStyle::caption, true, this);
    layout->addWidget(header_);

    steps_ = new QStackedWidget(this);
    // The order of these calls gives the page indices that step_ relies on: 0 is the roots, 1 the
    // scan folder, 2 the mode.
    steps_->addWidget(rootsStep());
    steps_->addWidget(scanStep());
    steps_->addWidget(modeStep());
    layout->addWidget(steps_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    main_ = new QPushButton(this);
    main_->setDefault(true);
    // The prominent look: the accent colour behind light text.
    main_->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 5px; padding: 5px 16px; }"
        "QPushButton:pressed { background: palette(dark); }"));
    connect(main_, &QPushButton::clicked, this, &OnboardingView::advance);
    buttons->addWidget(main_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Return presses the main button wherever the focus is inside the setup.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // The keypad's Enter is a key of its own in Qt, so each of the two needs its own shortcut.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // With the default context the keys would fire from anywhere in the window, not just from
        // inside the setup.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, main_, &QPushButton::click);
    }

    // The observation comes last, so that no callback can reach showSettings() while widgets are
    // still missing.
    showSettings();
    showStep();
    observation_ = std::make_unique<SettingsObservation>(settings_, [this](Setting) { showSettings(); });
}

// Defined here because the header only forward-declares SettingsObservation, and the unique_ptr
// needs the complete type to delete it.
OnboardingView::~OnboardingView() = default;

// Builds the frame of the page only; the rows in rootsLayout_ come from showSettings(), which
// replaces them when the stored list changes.
QWidget* OnboardingView::rootsStep() {
    auto* page = new QWidget(this);
    auto* layout = stepLayout(page);
    layout->addWidget(look::label(QStringLiteral("Wohin darf Fildor sortieren?"), look::TextStyle::headline, false, page));
    layout->addWidget(look::label(QStringLiteral("Wähle die Wurzelordner, z. B. Dokumente."), look::TextStyle::callout,
                                  true, page));
    roots_ = new QWidget(page);
    rootsLayout_ = new QVBoxLayout(roots_);
    rootsLayout_->setContentsMargins(0, 0, 0, 0);
    rootsLayout_->setSpacing(2);
    layout->addWidget(roots_);
    chooseRoots_ = new QPushButton(QStringLiteral("Ordner wählen…"), page);
    connect(chooseRoots_, &QPushButton::clicked, this, &OnboardingView::chooseRoots);
    layout->addWidget(chooseRoots_, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

QWidget* OnboardingView::scanStep() {
    auto* page = new QWidget(this);
    auto* layout = stepLayout(page);
    layout->addWidget(look::label(QStringLiteral("Woher kommen die Scans?"), look::TextStyle::headline, false, page));
    // Cut at the left, so the end of the path, the folder itself, stays readable.
    scanFolder_ = new ElidedLabel(Qt::ElideLeft, page);
    look::setTextStyle(scanFolder_, look::TextStyle::callout);
    layout->addWidget(scanFolder_);
    watch_ = new QCheckBox(QStringLiteral("Scan-Ordner beobachten"), page);
    // Stored at once; watching follows only at "Fertig".
    connect(watch_, &QCheckBox::toggled, this, [this](bool on) { settings_.setWatchScanFolder(on); });
    layout->addWidget(watch_);
    chooseScan_ = new QPushButton(QStringLiteral("Anderen Ordner wählen…"), page);
    connect(chooseScan_, &QPushButton::clicked, this, &OnboardingView::chooseScanFolder);
    layout->addWidget(chooseScan_, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

QWidget* OnboardingView::modeStep() {
    auto* page = new QWidget(this);
    auto* layout = stepLayout(page);
    layout->addWidget(look::label(QStringLiteral("Welche KI?"), look::TextStyle::headline, false, page));
    mode_ = new ModePicker(page);
    connect(mode_, &ModePicker::modeChosen, this, [this](AIMode mode) { settings_.setMode(mode); });
    layout->addWidget(mode_);
    modeCaption_ = look::label(QString(), look::TextStyle::callout, true, page);
    layout->addWidget(modeCaption_);
    layout->addStretch(1);
    return page;
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // Return that no control inside took (and that no shortcut caught) presses the main button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Goes through the button rather than calling advance(), so a key press and a mouse click
        // take the same path.
        main_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString OnboardingView::header() const { return header_->text(); }
QString OnboardingView::modeCaption() const { return modeCaption_->text(); }

// Reads the rows back from the layout, so it tells what is listed and not what is stored.
// showSettings() compares the two to decide whether to rebuild.
QStringList OnboardingView::listedRoots() const {
    QStringList roots;
    for (int i = 0; i < rootsLayout_->count(); ++i) {
        if (auto* row = qobject_cast<ElidedLabel*>(rootsLayout_->itemAt(i)->widget())) roots << row->text();
    }
    return roots;
}

// From a new view the first two calls move step_ from 0 to 1 to 2, the third finishes the setup,
// and later ones do nothing.
void OnboardingView::advance() {
    if (finished_) return;
    if (step_ < 2) {
        ++step_;
        showStep();
        if (stepAnimation_.count() > 0) {
            // Installing an effect deletes the one already there, and each animation is a child of
            // its effect. A second step during a fade therefore drops the old fade and starts
            // afresh.
            auto* fade = new QGraphicsOpacityEffect(steps_);
            steps_->setGraphicsEffect(fade);
            auto* animation = new QPropertyAnimation(fade, "opacity", fade);
            animation->setDuration(static_cast<int>(stepAnimation_.count()));
            animation->setStartValue(0.0);
            animation->setEndValue(1.0);
            // Settles without overshoot, as a critically damped spring does.
            animation->setEasingCurve(QEasingCurve::OutCubic);
            connect(animation, &QPropertyAnimation::finished, steps_, [this] { steps_->setGraphicsEffect(nullptr); });
            animation->start();
        }
        return;
    }
    // Set before the hooks run, so a further press cannot run them twice. The setup is also stored
    // as done first, so the hooks already find it that way. Either hook may be unset.
    finished_ = true;
    settings_.setOnboarded(true);
    if (hooks_.restartWatcher) hooks_.restartWatcher();
    if (hooks_.onboardingFinished) hooks_.onboardingFinished();
}

// An empty choice leaves the settings and the hook alone. Otherwise stored A and B with chosen C
// become A, B, C.
void OnboardingView::chooseRoots() {
    const QStringList chosen = picker_.chooseFolders(window(), true);
    if (chosen.isEmpty()) return;
    // Appended as chosen, without the folders tab's duplicate check.
    std::vector<std::string> roots = settings_.roots();
    for (const QString& folder : chosen) roots.push_back(folder.toStdString());
    settings_.setRoots(roots);
    // Passes on the list as read back from the settings, not the local copy.
    if (hooks_.rootsChanged) hooks_.rootsChanged(settings_.roots());
}

void OnboardingView::chooseScanFolder() {
    const QStringList chosen = picker_.chooseFolders(window(), false);
    if (chosen.isEmpty()) return;
    // One scan folder is stored, so only the first entry counts; the emptiness check above makes
    // front() valid.
    settings_.setScanFolder(chosen.front().toStdString());
}

// step_ counts from 0, the header from 1: step_ 0 gives "Einrichtung 1 von 3" with "Weiter", step_
// 2 gives "Einrichtung 3 von 3" with "Fertig".
void OnboardingView::showStep() {
    header_->setText(QStringLiteral("Einrichtung %1 von 3").arg(step_ + 1));
    steps_->setCurrentIndex(step_);
    main_->setText(step_ < 2 ? QStringLiteral("Weiter") : QStringLiteral("Fertig"));
}

// Runs for a change of any setting without looking at which one, so everything here must bear
// repeating and must not write to the settings.
void OnboardingView::showSettings() {
    QStringList stored;
    for (const std::string& root : settings_.roots()) stored << QString::fromStdString(root);
    // Rows are rebuilt only when the list differs; a change of mode, say, leaves the existing
    // labels in place.
    if (listedRoots() != stored) {
        // takeAt() hands over the layout item but does not delete its widget, so both are deleted
        // here. It returns null once the layout is empty, which ends the loop.
        while (QLayoutItem* item = rootsLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& root : stored) {
            auto* row = new ElidedLabel(Qt::ElideLeft, roots_);
            look::setTextStyle(row, look::TextStyle::caption);
            row->setText(root);
            rootsLayout_->addWidget(row);
        }
    }
    // A hidden container takes no room in the page's layout, so without roots the button moves up.
    roots_->setVisible(!settings_.roots().empty());
    scanFolder_->setText(QString::fromStdString(settings_.scanFolder()));
    {
        // Without the blocker, setChecked() would emit toggled, and the handler from scanStep()
        // would write the value straight back into the settings.
        const QSignalBlocker block(watch_);
        watch_->setChecked(settings_.watchScanFolder());
    }
    mode_->setMode(settings_.mode());
    // Every mode other than local gets the second caption.
    modeCaption_->setText(settings_.mode() == AIMode::local
                              ? QStringLiteral("Alles bleibt auf dem Rechner.")
                              : QStringLiteral("Nur OCR-Text geht an OpenAI. Schlüssel später in den Einstellungen."));
}

}  // namespace fildor
