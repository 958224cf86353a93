#include "app/Fonts.h"

namespace Fonts {

void InstallSubstitutes()
{
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    // The bitmap UI fonts: the sans closest in width, and a sturdy sans for the bold scale digits.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("System"), QStringLiteral("DejaVu Sans"));
}

QFont Make(const QString &family, int pixelHeight, bool bold)
{
    QFont font(family);
    if (pixelHeight > 0)
        font.setPixelSize(pixelHeight);
    font.setBold(bold);
    // Whole-pixel advances, as the layout was measured: 86 columns of the instruction fit its memo.
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleHint(family == QLatin1String("Courier New") ? QFont::TypeWriter : QFont::SansSerif);
    return font;
}

} // namespace Fonts
