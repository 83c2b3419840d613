// Touch-by-touch enrollment: usable touches are kept with their pairwise scores; the
// largest group connected by agreement (see agreement.h) is what the template is
// made of. Unusable touches count against the allowance but are not kept.
//
// Two touches are scored both ways, each as the probe once, and the mean is their
// agreement. A comparison is not symmetric (the probe's edges are listed both ways,
// the candidate's once), and the mean of the two is the steadier estimate: strangers'
// pairs reach lower means than single scores (highest 11.9 against 12.9 over every
// pair of the benchmark's prints), while a finger's pairs keep theirs.
#include "fpcore/fpcore.h"

#include "match/agreement.h"
#include "match/structures.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace fpcore {

struct Enrollment::Impl {
    int finger = 0;
    int required = 0;
    int allowed = 0;
    int offered = 0;
    std::vector<Record> kept;                // usable touches
    std::vector<Matcher> matchers;           // and each prepared as a probe
    std::vector<int> keptIndex;              // their offer index
    std::vector<std::vector<double>> scores; // touch against touch
    std::vector<int> group;                  // indices into kept: the best group
    bool enrolled = false;
    bool gaveUp = false;
    Record templ;

    void makeTemplate() {
        templ = Record{};
        const Record& first = kept[group.front()];
        templ.width = first.width;
        templ.height = first.height;
        templ.ppi = first.ppi;
        int number = 0;
        for (int k : group) {
            View v = kept[k].views.front();
            v.fingerPosition = finger;
            v.viewNumber = number++;
            v.consolidated = false;
            templ.views.push_back(std::move(v));
        }
        // The consolidated set goes last: a view like the others to every reader but
        // ours, which must not take it for a touch.
        if (auto m = detail::mosaicOf(templ.views, templ.ppi)) {
            m->view.fingerPosition = finger;
            m->view.consolidated = true;
            m->view.viewNumber = number;
            templ.width = std::max(templ.width, m->width);
            templ.height = std::max(templ.height, m->height);
            templ.views.push_back(std::move(m->view));
        }
        enrolled = true;
    }
};

Enrollment::Enrollment(int fingerPosition, int required, int extra)
    : impl_(std::make_unique<Impl>()) {
    if (fingerPosition < 0 || fingerPosition > 10)
        throw std::invalid_argument("finger position out of range");
    if (required < 1 || extra < 0 || required + extra > 15)
        throw std::invalid_argument("touch counts out of range");
    impl_->finger = fingerPosition;
    impl_->required = required;
    impl_->allowed = required + extra;
}

Enrollment::~Enrollment() = default;
Enrollment::Enrollment(Enrollment&&) noexcept = default;
Enrollment& Enrollment::operator=(Enrollment&&) noexcept = default;

Enrollment::Step Enrollment::offer(const Record& touch) {
    Impl& s = *impl_;
    if (s.enrolled || s.gaveUp)
        throw std::logic_error("enrollment already finished");
    const int index = s.offered++;
    Step step;
    if (touch.views.size() != 1 || !isUsable(touch)) {
        step.verdict = Verdict::Unusable;
        step.reason = "the print was too small or unclear to use";
    } else {
        const std::size_t n = s.kept.size();
        s.scores.push_back(std::vector<double>(n + 1, 0.0));
        Matcher probe(touch);
        for (std::size_t k = 0; k < n; ++k) {
            const double score = 0.5 * (probe.score(s.kept[k]) + s.matchers[k].score(touch));
            s.scores[n][k] = score;
            s.scores[k].push_back(score);
        }
        s.kept.push_back(touch);
        s.matchers.push_back(std::move(probe));
        s.keptIndex.push_back(index);
        s.group = detail::agreeingGroup(s.scores, matchThreshold(), detail::kCorroboration);
        const bool inGroup =
            std::find(s.group.begin(), s.group.end(), static_cast<int>(n)) != s.group.end();
        if (!inGroup || (s.group.size() == 1 && n > 0)) {
            step.verdict = Verdict::Disagrees;
            step.reason = "the print does not match the touches before it";
        }
    }
    step.agreeing = static_cast<int>(s.group.size());
    if (step.agreeing >= s.required) {
        s.makeTemplate();
        step.enrolled = true;
    } else if (s.offered >= s.allowed) {
        s.gaveUp = true;
        step.gaveUp = true;
        step.reason = s.kept.size() < static_cast<std::size_t>(s.required)
                          ? "too many touches were too small or unclear to use"
                          : "the touches did not match each other often enough";
    }
    return step;
}

bool Enrollment::enrolled() const {
    return impl_->enrolled;
}

bool Enrollment::finished() const {
    return impl_->enrolled || impl_->gaveUp;
}

int Enrollment::touches() const {
    return impl_->offered;
}

int Enrollment::agreeing() const {
    return static_cast<int>(impl_->group.size());
}

int Enrollment::required() const {
    return impl_->required;
}

const Record& Enrollment::templ() const {
    return impl_->templ;
}

std::vector<int> Enrollment::templateTouches() const {
    return impl_->enrolled ? groupTouches() : std::vector<int>{};
}

std::vector<int> Enrollment::groupTouches() const {
    std::vector<int> out;
    for (int k : impl_->group)
        out.push_back(impl_->keptIndex[k]);
    return out;
}

} // namespace fpcore
