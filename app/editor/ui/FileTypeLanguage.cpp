/*
 * Gives FileTypeIcon one detector, which passes a file name to SyntaxLanguage::detect and answers
 * with the raw string of the language found there.
 */
#include "editor/ui/FileTypeLanguage.h"

#include "editor/syntax/SyntaxLanguage.h"
#include "widgets/ui/pickers/FileTypeIcon.h"

#include <memory>

namespace {

class SyntaxLanguageDetector : public LanguageDetector {
public:
    QString detect(const QString& fileName) const override { return SyntaxLanguage::detect(fileName).rawValue(); }
};

}  // namespace

void installFileTypeLanguageDetection() {
    FileTypeIcon::setLanguageDetector(std::make_shared<const SyntaxLanguageDetector>());
}
