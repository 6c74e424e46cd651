// What every platform's atomic output shares: the temporary names.
#include "base/atomic_output.h"

#include <algorithm>

namespace hueframe::base {

bool isTemporaryName(std::string_view name, const TemporaryNames& form) noexcept {
    const std::size_t fixed = form.prefix.size() + form.suffix.size();
    // The length test comes first: it rules out a prefix and suffix that overlap, and keeps the
    // subtractions below from wrapping on a short name.
    if (name.size() < fixed + form.minLength || name.size() > fixed + form.maxLength ||
        name.substr(0, form.prefix.size()) != form.prefix ||
        name.substr(name.size() - form.suffix.size()) != form.suffix)
        return false;
    const std::string_view middle = name.substr(form.prefix.size(), name.size() - fixed);
    return std::all_of(middle.begin(), middle.end(),
                       [&form](char c) { return form.alphabet.find(c) != std::string_view::npos; });
}

void AtomicOutput::nameTemporary(int attempt) noexcept {
    std::uint64_t bits = uniqueBits(attempt);
    // Starts over, so that a retry does not append to the name tried before.
    m_temporaryName.assign(m_folderPrefix);
    m_temporaryName.append(m_names.prefix);
    for (std::size_t i = 0; i < m_names.maxLength; ++i) {
        // Spells bits as digits in the alphabet's base, lowest first: with "abc" and 5 that gives
        // c, b, then a for each place left. The alphabet must not be empty.
        m_temporaryName.push_back(m_names.alphabet[bits % m_names.alphabet.size()]);
        bits /= m_names.alphabet.size();
    }
    m_temporaryName.append(m_names.suffix);
}

}  // namespace hueframe::base
