#pragma once
#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <QTimer>

class QImage;

// The zoom viewer's image label. For its size and the scroll area it is the
// plain label with scaled contents; its painting differs: it never rescales
// the whole full-size image at a repaint. It draws the exposed part from a
// reduced copy of the whole image at about the label's size (the first view,
// then copies made in the background after each size change) or, near or
// above the image's own size, from the full image itself.
class ZoomLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ZoomLabel(QWidget *parent = nullptr);

    // A reduced image of the whole picture, shown stretched until better
    // pixels are there.
    void set_first_view(const QImage &view);
    // The image at its own size; from now on the reduced copies are made from it.
    void set_full(QImage image);
    void clear_image();

    bool has_full() const { return !m_full.isNull(); }
    // The reduced copy drawn from (null when none is held), for tests and the benchmark.
    QSize reduced_size() const { return m_reduced.size(); }
    // True while a reduced copy or a smooth repaint is still to come.
    bool settling() const { return m_reducing || m_settle.isActive() || m_coarse || m_finePending; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize target() const; // the label's contents in device pixels
    bool copy_wanted(QSize target) const;
    const QPixmap &source() const;
    const QPixmap *first_view_scaled(QSize target);
    void want_reduced();
    void start_reduction();
    void settled();
    void reduced_ready(QImage image);

    QPixmap m_full;        // shares the decoded image's pixels
    QPixmap m_reduced;     // the whole image at (about) the label's size
    QPixmap m_firstScaled; // the first view smoothly scaled to the label's size
    bool m_reducing = false;
    bool m_coarse = false;      // drawn with the fast transform, the smooth one is due
    bool m_fine = false;        // the next paint is smooth whatever its size
    bool m_finePending = false; // ... and it is the one that was due
    QTimer m_settle;            // the size has stopped changing when it fires
    // Device pixels above which a scaled paint goes fast first.
    static constexpr double kSmoothArea = 256.0 * 1024;
    // Largest label, in device pixels, for which the first view is scaled as a whole.
    static constexpr qint64 kFirstScaledArea = 1024 * 1024;
};
