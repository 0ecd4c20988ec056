#include "platform/framework/Window.h"

#include "platform/framework/App.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

// The top-level widget.  Without a close box the user's close requests are refused;
// Window::Close lets its own request through.
class WindowWidget final : public QWidget {
public:
    explicit WindowWidget(Window* owner) : owner_(owner) {}
    bool closingFromCode = false;
    bool userMayClose = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (closingFromCode) {
            event->accept();
            return;
        }
        event->ignore();
        if (userMayClose) {
            Dispatch([this] { owner_->Close(); });
        }
    }

private:
    Window* owner_;
};

} // namespace

struct Window::Impl {
    // Qt's widgets die with the QApplication; a window that outlives it (a static kept
    // to the end of the process) lets its widget go with the process instead.
    struct WidgetDeleter {
        void operator()(WindowWidget* w) const noexcept {
            if (QCoreApplication::instance() != nullptr) {
                delete w;
            }
        }
    };
    std::unique_ptr<WindowWidget, WidgetDeleter> widget;
    std::vector<std::unique_ptr<Control>> controls;

    Int32 width = 100;
    Int32 height = 100;
    Int32 minWidth = 64;
    Int32 minHeight = 64;
    Int32 maxWidth = 32000;
    Int32 maxHeight = 32000;
    Int32 placement = 0;
    bool placed = false;
    Int32 frame = 0;
    Boolean closeButton = True;
    Boolean minimizeButton = True;
    Boolean maximizeButton = True;
    Boolean resizeable = True;
    Boolean hasBackColor = False;
    UInt32 backColor = 0xFFFFFF;
    QEventLoop* modalLoop = nullptr;
    bool closed = false;

    void ApplyFlags() {
        Qt::WindowFlags flags =
            (frame == 1 ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (closeButton) {
            flags |= Qt::WindowCloseButtonHint;
        }
        if (minimizeButton) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
        if (maximizeButton && resizeable) {
            flags |= Qt::WindowMaximizeButtonHint;
        }
        const bool wasVisible = widget->isVisible();
        widget->setWindowFlags(flags);
        widget->userMayClose = closeButton;
        if (wasVisible) {
            widget->show();
        }
    }

    void ApplySize() {
        if (resizeable) {
            widget->setMinimumSize(minWidth, minHeight);
            widget->setMaximumSize(maxWidth, maxHeight);
            widget->resize(width, height);
        } else {
            widget->setFixedSize(width, height);
        }
    }

    void ApplyBackground() {
        widget->setAutoFillBackground(hasBackColor);
        if (hasBackColor) {
            QPalette pal = widget->palette();
            pal.setColor(QPalette::Window, QColor::fromRgb(backColor));
            widget->setPalette(pal);
        }
    }

    // Centred once, when first shown: later showings (the wizard hides itself during the
    // kernel check at every page change) keep the place the window has, also one the user
    // moved it to.
    void Place() {
        if (placement != 2 || placed) {
            return;
        }
        placed = true;
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) {
            return;
        }
        const QRect area = screen->availableGeometry();
        widget->move(area.x() + (area.width() - width) / 2,
                     area.y() + (area.height() - height) / 2);
    }
};

Window::Window() : impl_(std::make_unique<Impl>()) {
    impl_->widget.reset(new WindowWidget(this));
    impl_->widget->setAttribute(Qt::WA_DeleteOnClose, false);
    impl_->ApplyFlags();
    impl_->ApplySize();
}

Window::~Window() {
    // Controls first (newest first), while the widgets they wrap still exist.
    while (!impl_->controls.empty()) {
        impl_->controls.pop_back();
    }
}

Boolean Window::Visible() const {
    return impl_->widget->isVisible();
}

void Window::SetVisible(Boolean visible) {
    if (visible) {
        if (!impl_->widget->isVisible()) {
            impl_->Place();
        }
        impl_->closed = false;
        impl_->widget->show();
    } else {
        impl_->widget->hide();
    }
}

String Window::Title() const {
    return impl_->widget->windowTitle().toStdString();
}

void Window::SetTitle(const String& title) {
    impl_->widget->setWindowTitle(QString::fromStdString(title));
}

Int32 Window::Left() const {
    return impl_->widget->x();
}
Int32 Window::Top() const {
    return impl_->widget->y();
}
Int32 Window::Width() const {
    return impl_->widget->width();
}
Int32 Window::Height() const {
    return impl_->widget->height();
}

void Window::SetSize(Int32 width, Int32 height) {
    impl_->width = width;
    impl_->height = height;
    impl_->ApplySize();
}

void Window::SetMinimumSize(Int32 width, Int32 height) {
    impl_->minWidth = width;
    impl_->minHeight = height;
    impl_->ApplySize();
}

void Window::SetMaximumSize(Int32 width, Int32 height) {
    impl_->maxWidth = width;
    impl_->maxHeight = height;
    impl_->ApplySize();
}

Int32 Window::Placement() const {
    return impl_->placement;
}
void Window::SetPlacement(Int32 placement) {
    impl_->placement = placement;
}

Int32 Window::Frame() const {
    return impl_->frame;
}
void Window::SetFrame(Int32 frame) {
    impl_->frame = frame;
    impl_->ApplyFlags();
}

Boolean Window::CloseButton() const {
    return impl_->closeButton;
}
void Window::SetCloseButton(Boolean present) {
    impl_->closeButton = present;
    impl_->ApplyFlags();
}

Boolean Window::MinimizeButton() const {
    return impl_->minimizeButton;
}
void Window::SetMinimizeButton(Boolean present) {
    impl_->minimizeButton = present;
    impl_->ApplyFlags();
}

Boolean Window::MaximizeButton() const {
    return impl_->maximizeButton;
}
void Window::SetMaximizeButton(Boolean present) {
    impl_->maximizeButton = present;
    impl_->ApplyFlags();
}

Boolean Window::Resizeable() const {
    return impl_->resizeable;
}
void Window::SetResizeable(Boolean resizeable) {
    impl_->resizeable = resizeable;
    impl_->ApplySize();
    impl_->ApplyFlags();
}

Boolean Window::HasBackColor() const {
    return impl_->hasBackColor;
}
void Window::SetHasBackColor(Boolean has) {
    impl_->hasBackColor = has;
    impl_->ApplyBackground();
}

UInt32 Window::BackColor() const {
    return impl_->backColor;
}
void Window::SetBackColor(UInt32 rgb) {
    impl_->backColor = rgb & 0xFFFFFFu;
    impl_->ApplyBackground();
}

void Window::Refresh(Boolean immediately) {
    if (immediately) {
        impl_->widget->repaint();
    } else {
        impl_->widget->update();
    }
}

void Window::ShowModal() {
    QWidget* w = impl_->widget.get();
    w->setWindowModality(Qt::ApplicationModal);
    impl_->closed = false;
    SetVisible(True);
    if (!QuitPending() && !impl_->closed) {
        QEventLoop loop;
        impl_->modalLoop = &loop;
        loop.exec();
        impl_->modalLoop = nullptr;
    }
    w->setWindowModality(Qt::NonModal);
    if (QuitPending()) {
        ContinueQuit();
    }
}

void Window::Close() {
    framework_detail::RaiseEvent([this] { Event_Close(); });
    impl_->closed = true;
    impl_->widget->closingFromCode = true;
    impl_->widget->close();
    impl_->widget->closingFromCode = false;
    if (impl_->modalLoop != nullptr) {
        impl_->modalLoop->quit();
    }
}

Control* Window::ControlNamed(const String& name) const {
    for (const auto& c : impl_->controls) {
        if (c->Name() == name) {
            return c.get();
        }
    }
    return nullptr;
}

Int32 Window::ControlCount() const {
    return static_cast<Int32>(impl_->controls.size());
}

Control* Window::ControlAt(Int32 index) const {
    if (index < 0 || index >= ControlCount()) {
        return nullptr;
    }
    return impl_->controls[static_cast<size_t>(index)].get();
}

QWidget* Window::Widget() const {
    return impl_->widget.get();
}

void Window::Construct() {
    framework_detail::RaiseEvent([this] { Layout(); });
    framework_detail::RaiseEvent([this] { CreateControls(); });
    for (const auto& c : impl_->controls) {
        Control* control = c.get();
        framework_detail::RaiseEvent([control] { control->Event_Open(); });
    }
    framework_detail::RaiseEvent([this] { Event_Open(); });
}

void Window::AdoptControl(const String& name, std::unique_ptr<Control> control) {
    control->SetName(name);
    impl_->controls.push_back(std::move(control));
}
