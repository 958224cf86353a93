#include <QtTest>
#include "SurveyTexts.h"

class TstSurveyTexts : public QObject {
    Q_OBJECT
private slots:
    void itemsAtTheBorder()
    {
        QVERIFY(SurveyTexts::ItemText(57).startsWith(QStringLiteral("57. ")));
        QVERIFY(SurveyTexts::ItemText(58).startsWith(QStringLiteral("1. ")));
    }
};

QTEST_APPLESS_MAIN(TstSurveyTexts)
#include "tst_surveytexts.moc"
