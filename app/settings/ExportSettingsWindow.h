// The sheet that writes chosen settings groups of its document to a settings
// file: five boxes, all ticked when it opens; its Export button asks for the
// file (".bvdata" appended unless the name ends in exactly that) and writes
// only the ticked groups, whole or not at all. A write that fails is said
// with its reason and the sheet stays open, so the user can choose another
// place instead of believing in a file that is not there.
//
// Thread contract: GUI thread only.
#pragma once

#include <QCheckBox>
#include <QPushButton>

#include <set>

#include "app/DQModalDocumentSheet/DQModalDocumentSheet.h"
#include "core/archive/PlistValue.h"
#include "core/settings/GroupDescription.h"
#include "qt/QtDialogs.h"

namespace bv::app {

namespace exporttext {
inline constexpr const char* kPanelTitle = "Export settings";
inline constexpr const char* kPanelMessage = "Please enter a name";
inline constexpr const char* kPanelPrompt = "Export";
inline constexpr const char* kNotWritten = "The settings could not be exported.";
// The save panel confirms the name typed, not the one the extension makes.
inline constexpr const char* kReplaceFormat = "\"%s\" already exists. Do you want to replace it?";
inline constexpr const char* kReplaceInformative = "Replacing it will overwrite its current contents.";
inline constexpr const char* kReplace = "Replace";
inline constexpr const char* kCancel = "Cancel";
}  // namespace exporttext

class ExportSettingsWindow : public DQModalDocumentSheet {
    Q_OBJECT
public:
    explicit ExportSettingsWindow(DQSheetDocument* document);

    bool exportWatermark() const { return watermark_->isChecked(); }
    void setExportWatermark(bool on) { watermark_->setChecked(on); }
    bool exportSize() const { return size_->isChecked(); }
    void setExportsize(bool on) { size_->setChecked(on); }
    bool exportLocation() const { return location_->isChecked(); }
    void setExportLocation(bool on) { location_->setChecked(on); }
    bool exportFiletype() const { return filetype_->isChecked(); }
    void setExportfiletype(bool on) { filetype_->setChecked(on); }
    bool exportNaming() const { return naming_->isChecked(); }
    void setExportNaming(bool on) { naming_->setChecked(on); }

    // The ticked groups.
    std::set<SettingsGroup> chosenGroups() const;
    // The settings file of the ticked groups, as it would be written.
    plist::Dict generateDictionary() const;

    // Export: the save panel, then the file; Cancel writes nothing.
    void close(QObject* sender) override;
    void cancel(QObject* sender) override;
    using DQModalDocumentSheet::close;

    QCheckBox* box(SettingsGroup group) const;
    QPushButton* exportButton() const { return export_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    bool loadWindow() override;
    void windowOpened() override;

private:
    void write(const std::string& chosen);
    void writeFile(const std::string& path);

    QCheckBox* watermark_ = nullptr;
    QCheckBox* location_ = nullptr;
    QCheckBox* size_ = nullptr;
    QCheckBox* filetype_ = nullptr;
    QCheckBox* naming_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* cancel_ = nullptr;
    qt::QtDialogs dialogs_{true, "brevato"};
};

}  // namespace bv::app
