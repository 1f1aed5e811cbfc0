// lumora-manual - builds the user manual at build time: the picture the window shots are taken on, the
// before/after close-up of a face from two of those shots, and the PDF from the manual's Markdown.
//
//   lumora-manual picture IN OUT
//       OUT: the top of IN cut to 16:9 at its full width, so that the engine, which crops a camera
//       picture to 16:9 around its centre, shows the whole head of a portrait such as the test picture.
//   lumora-manual closeup MASK BEFORE AFTER OUT
//       Three window shots of the same picture (Mask, Original and Processed views). The face is where
//       the Mask view tints the picture; OUT is that part of BEFORE and of AFTER, side by side.
//   lumora-manual pdf MARKDOWN IMAGES OUT TITLE
//       OUT: the Markdown typeset on A4 with Qt's own Markdown reader and PDF writer. Images named in it
//       are read from the folder IMAGES and set to the text width (window shots) or four fifths of it;
//       every page carries TITLE and its number at the foot.
//
// Threads: one. Owns: nothing beyond the files it writes.
// Fails: exit status 1 with a line on the error stream (an unreadable input, a picture without a tinted
// face, an image the Markdown names that IMAGES lacks, a file that cannot be written).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextTable>
#include <QAbstractTextDocumentLayout>
#include <QUrl>

namespace {

int fail(const QString& text) {
    std::fprintf(stderr, "lumora-manual: %s\n", qPrintable(text));
    return 1;
}

int make_picture(const QString& in, const QString& out) {
    const QImage source(in);
    if (source.isNull()) return fail("cannot read " + in);
    const int height = std::min(source.height(), source.width() * 9 / 16);
    if (!source.copy(0, 0, source.width(), height).save(out)) return fail("cannot write " + out);
    return 0;
}

// The Mask view shows the picture grey and dimmed, with the mask's part tinted: strongly coloured pixels
// are the face. The search stays inside the live picture, away from the window's own coloured buttons:
// right of the adjustment panel, below the view chips and above the transport bar.
QRect search_area(const QSize& shot) { return QRect(390, 60, shot.width() - 390 - 20, shot.height() - 60 - 110); }

std::optional<QRect> tinted_face(const QImage& mask_shot) {
    const QImage image = mask_shot.convertToFormat(QImage::Format_RGB32);
    const QRect area = search_area(image.size());
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            if (r - g < 50 || r - b < 20 || r < 120) continue;
            ++count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (count < 400) return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

int make_closeup(const QString& mask, const QString& before, const QString& after, const QString& out) {
    const QImage mask_shot(mask), before_shot(before), after_shot(after);
    for (const auto& [image, name] : {std::pair{&mask_shot, mask}, {&before_shot, before}, {&after_shot, after}})
        if (image->isNull()) return fail("cannot read " + name);
    if (before_shot.size() != mask_shot.size() || after_shot.size() != mask_shot.size())
        return fail("the three shots differ in size");
    const std::optional<QRect> face = tinted_face(mask_shot);
    if (!face) return fail("no tinted face in the Mask view of " + mask);
    // The face with a margin of a sixth around it, kept inside the shot.
    const int margin = std::max(face->width(), face->height()) / 6;
    const QRect crop = face->adjusted(-margin, -margin, margin, margin).intersected(search_area(mask_shot.size()));
    const int gap = 16;
    QImage sheet(crop.width() * 2 + gap, crop.height(), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, before_shot.copy(crop));
    painter.drawImage(crop.width() + gap, 0, after_shot.copy(crop));
    painter.end();
    if (!sheet.save(out)) return fail("cannot write " + out);
    return 0;
}

// Every image of the document read from `folder` into the document's resources and limited to `width`
// device pixels.
bool load_images(QTextDocument& document, const QString& folder, qreal width, qreal device_dpi) {
    struct Placed {
        int position;
        int length;
        QTextImageFormat format;
    };
    std::vector<Placed> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                images.push_back({it.fragment().position(), it.fragment().length(),
                                  it.fragment().charFormat().toImageFormat()});
    bool ok = true;
    for (Placed& placed : images) {
        const QString name = placed.format.name();
        const QImage image(folder + "/" + name);
        if (image.isNull()) {
            std::fprintf(stderr, "lumora-manual: the manual shows %s, which %s lacks\n", qPrintable(name),
                         qPrintable(folder));
            ok = false;
            continue;
        }
        document.addResource(QTextDocument::ImageResource, QUrl(name), image);
        // The window shots (1180 px wide) fill the text width, the close-up four fifths of it.
        const qreal shown = image.width() >= 1180 ? width : width * 0.8;
        // Qt scales an image's size from 96 dpi to the device's resolution itself.
        const qreal scale = 96.0 / device_dpi;
        placed.format.setWidth(shown * scale);
        placed.format.setHeight(shown * image.height() / image.width() * scale);
        QTextCursor cursor(&document);
        cursor.setPosition(placed.position);
        cursor.setPosition(placed.position + placed.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(placed.format);
    }
    return ok;
}

// A heading in the last tenth of a page starts the next page instead, so that it stays with its text.
// Each move shifts what follows, so the headings are judged in order, each on the layout after the moves
// before it.
void keep_headings_with_text(QTextDocument& document) {
    const qreal height = document.pageSize().height();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 ||
            block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
            continue;
        const QRectF box = document.documentLayout()->blockBoundingRect(block);
        const qreal on_page = std::fmod(box.top(), height);
        if (on_page + box.height() < height * 0.9) continue;
        QTextBlockFormat format = block.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(block).setBlockFormat(format);
    }
}

int make_pdf(const QString& markdown_file, const QString& images, const QString& out, const QString& title) {
    QFile file(markdown_file);
    if (!file.open(QIODevice::ReadOnly)) return fail("cannot read " + markdown_file);
    const QString markdown = QString::fromUtf8(file.readAll());

    QPdfWriter writer(out);
    writer.setTitle(title);
    writer.setCreator("Lumora");
    writer.setResolution(300);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 18, 20, 22), QPageLayout::Millimeter);
    const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());

    QTextDocument document;
    document.documentLayout()->setPaintDevice(&writer);
    QFont font("DejaVu Sans");
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setDefaultStyleSheet("");
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    // Chapters start on a new page, and headings keep some air above them.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level == 0) continue;
        QTextBlockFormat format = block.blockFormat();
        if (level == 1 && block != document.begin()) format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        format.setTopMargin(level == 1 ? 0 : 14);
        QTextCursor(block).setBlockFormat(format);
    }
    // Tables with thin rules and some room in their cells.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextTable* table = QTextCursor(block).currentTable();
        if (table == nullptr) continue;
        QTextTableFormat format = table->format();
        if (format.cellPadding() == 6) continue;
        format.setCellPadding(6);
        format.setCellSpacing(0);
        format.setBorder(1);
        format.setBorderCollapse(true);
        format.setBorderBrush(QColor(0xb0, 0xb0, 0xc0));
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        table->setFormat(format);
    }
    if (!load_images(document, images, page.width(), writer.logicalDpiY())) return 1;
    document.setPageSize(QSizeF(page.width(), page.height() - 60));
    keep_headings_with_text(document);

    QPainter painter;
    if (!painter.begin(&writer)) return fail("cannot write " + out);
    QFont foot = font;
    foot.setPointSizeF(8);
    const int pages = document.pageCount();
    const qreal height = document.pageSize().height();
    for (int index = 0; index < pages; ++index) {
        if (index > 0) writer.newPage();
        painter.save();
        const QRectF view(0, index * height, page.width(), height);
        painter.translate(0, -view.top());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        painter.setFont(foot);
        painter.setPen(QColor(0x70, 0x70, 0x80));
        painter.drawText(QRectF(0, page.height() - 50, page.width(), 50), Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("%1 \u00b7 %2").arg(title).arg(index + 1));
    }
    painter.end();
    std::printf("%s: %d pages\n", qPrintable(QFileInfo(out).fileName()), pages);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Fonts and pictures only: no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The test picture's colour profile draws libpng's complaints, which say nothing about the result.
    qputenv("QT_LOGGING_RULES", "qt.gui.imageio=false");
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.size() == 3 && args[0] == "picture") return make_picture(args[1], args[2]);
    if (args.size() == 5 && args[0] == "closeup") return make_closeup(args[1], args[2], args[3], args[4]);
    if (args.size() == 5 && args[0] == "pdf") return make_pdf(args[1], args[2], args[3], args[4]);
    return fail("usage: lumora-manual picture IN OUT | closeup MASK BEFORE AFTER OUT | pdf MARKDOWN IMAGES OUT TITLE");
}
