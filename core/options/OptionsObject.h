// The base of the options classes: the values of the fields its class
// describes, read from the preferences when made, written through to them on
// every change, archived by key, and announced to observers around every
// change (the field's name, and the derived property it names).
//
// Thread contract: setters run on the owner's thread (or while decoding, on an
// object nobody else holds yet); observers are called there. The values sit
// behind a mutex, so a getter on any thread reads a whole value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/options/FieldDescription.h"
#include "core/owner/SettingsContext.h"
#include "core/util/Observable.h"

namespace bv {

class OptionsObject : public archive::Codable, public Observable {
public:
    const std::vector<FieldDescription>& fields() const { return *fields_; }
    const SettingsContext& context() const { return ctx_; }
    // False for a field that the droplet does not have, in the droplet.
    bool hasField(std::size_t field) const;

    FieldValue value(std::size_t field) const;
    // The one setter: announces, stores, writes the preference.
    void setValue(std::size_t field, FieldValue value);
    // Sets a value as the archive and the JSON hold it: through the setter
    // that takes the shown value (value x displayScale), as the public
    // setters are called when decoding.
    void assign(std::size_t field, const FieldValue& value);

    // Fills what must not stay empty; nothing here.
    virtual void checkValues() {}

    void encodeWithCoder(archive::Encoder& coder) const override;

protected:
    // Every value zero, no colour, nothing read: what decoding starts from.
    OptionsObject(SettingsContext ctx, const std::vector<FieldDescription>& fields);

    // Takes every field from its preference (in the order given, or the
    // fields' order), storing defaults where they are missing.
    void loadFromPreferences();
    void loadFromPreferences(std::initializer_list<std::size_t> order);
    // Reads every field of the archive through assign (or by plain store
    // where decoding writes no preference), then checkValues. A nested value
    // that is not an archive of its kind fails the decoder.
    void decodeFields(archive::Decoder& coder);

    template <class T>
    T get(std::size_t field) const {
        std::lock_guard lock(mutex_);
        return std::get<T>(values_[field]);
    }
    // The stored colour, or the field's default when none is set.
    Color color(std::size_t field) const;
    bool isEmpty(std::size_t field) const;

private:
    void load(std::size_t field);
    void save(std::size_t field, const FieldValue& value) const;
    void store(std::size_t field, FieldValue value);

    SettingsContext ctx_;
    const std::vector<FieldDescription>* fields_;
    mutable std::mutex mutex_;
    std::vector<FieldValue> values_;
};

}  // namespace bv
