// The items of one CalDAV calendar as the Outlook stand-in's item files:
// every write conditional on the ETag last seen, the changes of a batch held
// and sent together, the record of the write pass told before each change.
#include <map>
#include <set>

#include "platform/errors.h"
#include "platform/state_file.h"
#include "platform/text/markup.h"
#include "standins/outlook/caldav_account.h"
#include "standins/outlook/ical_item.h"

namespace pellary::standins::outlook {

using namespace pellary::platform;

namespace {

constexpr long kNetworkError = kDavNetworkError;

}  // namespace

namespace {

// MAPI_E_OBJECT_CHANGED, as the store raises it for a change that clashes.
constexpr long kObjectChanged = -2147221239;
// The bytes of new and changed items a collection holds for one batch at most.
constexpr size_t kMostHeldBytes = size_t(64) << 20;

// The resources of one calendar collection. Before each change the write
// pass's record hears of it, with the resource's state as last seen. Inside a
// pass the changes are held and sent together at the batch's end, several in
// flight (see kMostInFlight); a version given out for a change not yet made
// stands for the ETag the server answers with.
class RemoteFiles : public ItemFiles {
 public:
  RemoteFiles(std::shared_ptr<DavAccount::Impl> account, std::string href)
      : account_(std::move(account)), href_(std::move(href)) {}
  ~RemoteFiles() override {
    if (batch_.waiting()) platform::standins::makeHeldChangesQuietly();
  }
  RemoteFiles(const RemoteFiles&) = delete;
  RemoteFiles& operator=(const RemoteFiles&) = delete;

  std::vector<std::pair<std::string, std::string>> changes(bool& complete) override {
    if (!held_.empty()) {
      // An answer now would not show the changes held, which the store already
      // counts: the look waits for the batch (a fresh listing cannot).
      if (!token_.empty()) {
        complete = false;
        return {};
      }
      madeHeld();
    }
    complete = token_.empty();
    Multistatus m;
    try {
      m = account_->listing(href_, token_);
    } catch (const AppError&) {
      if (token_.empty()) throw;
      // A token the server no longer knows: everything afresh.
      token_.clear();
      return changes(complete);
    }
    token_ = m.syncToken;
    // No token: the calendar was listed whole.
    if (token_.empty()) complete = true;
    std::vector<std::pair<std::string, std::string>> out;
    for (const DavResponse& r : m.responses) {
      std::string name = nameOf(r.href);
      if (name.empty()) continue;
      out.emplace_back(name, r.status == 404 ? std::string() : shownFor(name, r.etag));
    }
    return out;
  }

  std::map<std::string, StoredItem> read(const std::vector<std::string>& names) override {
    for (const std::string& name : names) madeHeld(name);
    std::map<std::string, StoredItem> out;
    for (size_t from = 0; from < names.size(); from += 200) {
      std::string body =
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:calendar-multiget xmlns:D=\"DAV:\" "
          "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><D:getetag/><C:calendar-data/></D:prop>";
      for (size_t i = from; i < names.size() && i < from + 200; ++i)
        body += "<D:href>" + text::markupEscaped(itemHref(names[i])) + "</D:href>";
      body += "</C:calendar-multiget>";
      for (const DavResponse& r : account_->multistatus("REPORT", href_, "1", body).responses) {
        if (r.status == 404 || r.calendarData.empty()) continue;
        // The same cap as a local item file's, so that what the store writes it reads back anywhere.
        if (r.calendarData.size() > size_t(kMostItemBytes)) {
          logNote("CalDAV", "passed over " + clipped(account_->urlOf(r.href), 120) + ": larger than " +
                                std::to_string(kMostItemBytes) + " bytes");
          continue;
        }
        const std::string name = nameOf(r.href);
        out[name] = StoredItem{r.calendarData, shownFor(name, r.etag)};
      }
    }
    return out;
  }

  std::string create(const std::string& name, const std::string& text, const std::string& entryID) override {
    madeHeld(name);
    const std::string shown = newShown();
    return hold({Kind::Create, name, text, {}, {}, {}}, {where(name), "absent", entryID}, shown) ? shown
                                                                                                 : std::string();
  }

  std::string replace(const std::string& name, const std::string& text, const std::string& expected) override {
    madeHeld(name);
    const std::string etag = etagFor(name, expected);
    const std::string shown = newShown();
    return hold({Kind::Replace, name, text, etag, {}, {}}, {where(name), "etag:" + etag, {}}, shown) ? shown
                                                                                                     : std::string();
  }

  bool remove(const std::string& name, const std::string& expected,
              const std::function<bool(const std::string& text)>& mayGo, const std::function<void()>& kept) override {
    madeHeld(name);
    const std::string etag = etagFor(name, expected);
    return hold({Kind::Remove, name, {}, etag, mayGo, kept}, {where(name), "etag:" + etag, {}, true}, {});
  }

  std::string where(const std::string& name) const override { return account_->urlOf(href_ + name); }
  bool local() const override { return false; }

 private:
  enum class Kind { Create, Replace, Remove };
  struct HeldChange {
    Kind kind;
    std::string name, text, etag;                        // etag: the one a change or removal expects
    std::function<bool(const std::string& text)> mayGo;  // of a removal refused
    std::function<void()> kept;                          // of a removal no version allows
    bool noted = false;                                  // the pass's record has a mark of its own for it
  };
  // A version this collection gave out, and the ETag it stands for (empty
  // while its change waits).
  struct Given {
    std::string shown, etag;
  };

  // The resource's name in this collection; empty for the collection itself,
  // anything deeper, or another's.
  std::string nameOf(const std::string& href) const {
    const std::string& path = href;
    if (path.size() <= href_.size() || path.compare(0, href_.size(), href_) != 0) return {};
    std::string name = path.substr(href_.size());
    // A dot segment would name the collection or its parent once the address is read.
    return oneSegment(name) ? name : std::string();
  }
  // The href a request about name goes to: never the collection itself,
  // nothing deeper or outside it.
  std::string itemHref(const std::string& name) const {
    if (!oneSegment(name))
      raise(kNetworkError, "The item " + clipped(name, 120) + " is no item directly inside the calendar " +
                               account_->urlOf(href_) + "; nothing was sent");
    return href_ + name;
  }

  // Never an ETag, which is quoted.
  std::string newShown() { return "held:" + std::to_string(++given_); }
  // The version the store was given for name, where the server's ETag is the
  // one our write left. An ETag missing or unfit to send is a version of its
  // own each time, so the item is read again and never changed unseen.
  std::string shownFor(const std::string& name, const std::string& etag) {
    if (!validEntityTag(etag)) return "unstated:" + std::to_string(++given_);
    auto it = given_to_.find(name);
    return it != given_to_.end() && it->second.etag == etag ? it->second.shown : etag;
  }
  std::string etagFor(const std::string& name, const std::string& version) const {
    auto it = given_to_.find(name);
    return it != given_to_.end() && it->second.shown == version && !it->second.etag.empty() ? it->second.etag : version;
  }

  // Holds the change for the batch, or (outside a write pass) makes it at
  // once. False when it was made at once and the server refused it (412), as
  // a change made one at a time is refused.
  bool hold(HeldChange change, const platform::standins::Change& told, const std::string& shown) {
    // Refused before the record hears of it: nothing is noted for a name no request may go to.
    itemHref(change.name);
    const std::string name = change.name;
    // A change tried again after a refusal is marked again below.
    change.noted = platform::standins::watching() || refused_.count(name);
    heldBytes_ += change.text.size();
    held_.insert(name);
    pending_.push_back(std::move(change));
    if (shown.empty())
      given_to_.erase(name);
    else
      given_to_[name] = {shown, {}};
    current_ = &name;
    refusedNow_ = false;
    try {
      // Tried again after a refusal: the record judges it from the state it starts from.
      if (refused_.erase(name)) platform::standins::markAgain(told);
      batch_.hold(told);
    } catch (...) {
      current_ = nullptr;
      forget();
      throw;
    }
    current_ = nullptr;
    if (heldBytes_ >= kMostHeldBytes) madeHeld();
    return !refusedNow_;
  }

  // Sends the batch, several requests in flight; every change has its own
  // name, so any order will do.
  void makePending() {
    std::vector<HeldChange> batch;
    batch.swap(pending_);
    held_.clear();
    heldBytes_ = 0;
    std::vector<std::string> unversioned;
    std::vector<const HeldChange*> removesRefused;
    // A change against a version the server never stated fit to send is made
    // nowhere: it stands as one the server refused.
    std::vector<size_t> sent, unsent;
    for (size_t i = 0; i < batch.size(); ++i) (sendable(batch[i]) ? sent : unsent).push_back(i);
    const auto answer = [&](size_t i, DavAccount::Impl::Response& r) {
      const HeldChange& c = batch[i];
      if (r.status == 412 && c.kind == Kind::Create) madeBefore(c, r);
      if (r.status == 412 && r.repeated && c.kind == Kind::Replace) landedBefore(c, r);
      if (r.status == 412) {
        given_to_.erase(c.name);
        if (c.kind == Kind::Remove) refusedRemovals_[c.name] = c.etag;
        // The record never takes a refused change for ours, though the
        // item changed since its mark; a change with no mark of its own
        // leaves alone the mark of the change before it. A removal
        // refused stands as one kept does: the item is another program's now.
        if (c.kind != Kind::Remove && c.noted) {
          platform::standins::markAgain({where(c.name), "refused", {}});
          refused_.insert(c.name);
        }
        // The change whose call is still under way hears of it as it would one at a time.
        if (current_ && *current_ == c.name) {
          refusedNow_ = true;
          return;
        }
        if (c.kind == Kind::Create)
          raise(kNetworkError, "The calendar server holds another program's item at " + where(c.name) +
                                   " (412); nothing was written there");
        if (c.kind == Kind::Replace)
          raise(kObjectChanged, "The item " + where(c.name) + " was changed by another program meanwhile (412)");
        removesRefused.push_back(&c);
        return;
      }
      if (c.kind == Kind::Remove) {
        if (r.status != 200 && r.status != 204 && r.status != 404 && r.status != 410)
          raise(kNetworkError,
                "The calendar server would not delete " + where(c.name) + " " + DavAccount::Impl::statusText(r));
        return;
      }
      if (r.status != 201 && r.status != 204 && r.status != 200)
        raise(kNetworkError,
              "The calendar server would not store " + where(c.name) + " " + DavAccount::Impl::statusText(r));
      if (!validEntityTag(r.etag)) unversioned.push_back(c.name);
      auto it = given_to_.find(c.name);
      if (it != given_to_.end()) it->second.etag = validEntityTag(r.etag) ? r.etag : "*";
    };
    account_->inFlight(
        sent.size(),
        [&](size_t k) {
          const HeldChange& c = batch[sent[k]];
          if (c.kind == Kind::Remove)
            return DavAccount::Impl::Request{"DELETE", itemHref(c.name), {}, {"If-Match: " + c.etag}};
          return DavAccount::Impl::Request{"PUT",
                                           itemHref(c.name),
                                           c.text,
                                           {c.kind == Kind::Create ? "If-None-Match: *" : "If-Match: " + c.etag,
                                            "Content-Type: text/calendar; charset=utf-8"}};
        },
        [&](size_t k, DavAccount::Impl::Response& r) { answer(sent[k], r); });
    for (size_t i : unsent) {
      if (batch[i].kind == Kind::Remove) {
        keptUnversioned(batch[i]);
        continue;
      }
      DavAccount::Impl::Response refused;
      refused.status = 412;
      answer(i, refused);
    }
    // A server that gives no ETag for what it stored: they are asked for together.
    for (size_t from = 0; from < unversioned.size(); from += 200) {
      std::string body =
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:calendar-multiget xmlns:D=\"DAV:\" "
          "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><D:getetag/></D:prop>";
      for (size_t i = from; i < unversioned.size() && i < from + 200; ++i)
        body += "<D:href>" + text::markupEscaped(itemHref(unversioned[i])) + "</D:href>";
      body += "</C:calendar-multiget>";
      for (const DavResponse& r : account_->multistatus("REPORT", href_, "1", body).responses) {
        auto it = given_to_.find(nameOf(r.href));
        if (it != given_to_.end() && r.status != 404 && validEntityTag(r.etag)) it->second.etag = r.etag;
      }
    }
    removeAgain(removesRefused);
  }

  // Whether a change goes to the server: one that expects a version goes only
  // by an ETag fit to send, and a removal never again by the one the server
  // refused for it (a weak ETag, which If-Match never matches).
  bool sendable(const HeldChange& c) const {
    if (c.kind == Kind::Create || c.etag == "*") return true;
    if (!validEntityTag(c.etag)) return false;
    auto it = refusedRemovals_.find(c.name);
    return c.kind != Kind::Remove || it == refusedRemovals_.end() || it->second != c.etag;
  }

  // A removal no version the server states allows: the item stays, and its
  // store hears of it as of one another program changed. The record never
  // takes it for one that landed, whatever the item's state says.
  void keptUnversioned(const HeldChange& c) {
    logNote("Outlook", "kept " + where(c.name) + ": the server states no version of it to delete");
    if (c.noted) {
      platform::standins::markAgain({where(c.name), "refused", {}});
      refused_.insert(c.name);
    }
    if (c.kept) c.kept();
  }

  // A change sent again after its connection was cut, refused: the first one
  // may have been made and its answer lost. When the item there carries the
  // print this change wrote and holds what that print says, it is this
  // change's, and r becomes its answer, with the item's ETag.
  void landedBefore(const HeldChange& c, DavAccount::Impl::Response& r) {
    const std::string mark = writtenPrint(c.text, {});
    if (mark.empty()) return;
    DavAccount::Impl::Response there = account_->request("GET", itemHref(c.name), {}, {}, true);
    if (there.status != 200 || writtenPrint(there.body, {}) != mark || contentPrint(there.body) != contentPrint(c.text))
      return;
    r.status = 204;
    r.etag = there.etag;
  }

  // A new item refused: its name is one this program chose, so what holds it
  // is this change's own request sent again after a cut, or the same entry
  // made by an earlier run that ended before it heard the answer. An item as
  // this program wrote it is the entry's: r becomes its answer, with the item
  // made to hold what this change holds.
  void madeBefore(const HeldChange& c, DavAccount::Impl::Response& r) {
    DavAccount::Impl::Response there = account_->request("GET", itemHref(c.name), {}, {}, true);
    if (there.status != 200) return;
    const std::string now = contentPrint(there.body);
    if (now.empty() || writtenPrint(there.body, now) != now) return;  // changed since, or never ours
    if (now == contentPrint(c.text)) {
      r.status = 204;
      r.etag = there.etag;
      return;
    }
    if (!validEntityTag(there.etag)) return;
    DavAccount::Impl::Response put =
        account_->request("PUT", itemHref(c.name), c.text,
                          {"If-Match: " + there.etag, "Content-Type: text/calendar; charset=utf-8"}, true);
    if (put.status == 200 || put.status == 201 || put.status == 204) r = std::move(put);
  }

  // Removals another program's change refused: each item is read again and
  // goes all the same when its store says so (nothing but its stamps changed),
  // as a removal made at once does; otherwise it is kept with a note. A
  // server that refuses the very ETag it states (a weak one) allows no removal.
  void removeAgain(const std::vector<const HeldChange*>& refusedFirst) {
    std::vector<std::pair<const HeldChange*, std::string>> refused;  // with the ETag refused
    for (const HeldChange* c : refusedFirst) refused.emplace_back(c, c->etag);
    for (int attempt = 0; !refused.empty(); ++attempt) {
      if (attempt >= 8) raise(kObjectChanged, "The item keeps changing under another program");
      std::vector<std::string> names;
      for (const auto& r : refused) names.push_back(r.first->name);
      const std::map<std::string, StoredItem> now = read(names);
      std::vector<std::pair<const HeldChange*, std::string>> again;  // with the ETag each has now
      for (const auto& [c, etag] : refused) {
        auto it = now.find(c->name);
        if (it == now.end()) continue;  // gone meanwhile
        if (!validEntityTag(it->second.version) || it->second.version == etag)
          keptUnversioned(*c);
        else if (c->mayGo && c->mayGo(it->second.text))
          again.emplace_back(c, it->second.version);
        else
          logNote("Outlook", "kept " + where(c->name) + ": another program changed it since it was read");
      }
      refused.clear();
      account_->inFlight(
          again.size(),
          [&](size_t i) {
            return DavAccount::Impl::Request{
                "DELETE", itemHref(again[i].first->name), {}, {"If-Match: " + again[i].second}};
          },
          [&](size_t i, DavAccount::Impl::Response& r) {
            if (r.status == 412) {
              refused.push_back(again[i]);
              return;
            }
            if (r.status != 200 && r.status != 204 && r.status != 404 && r.status != 410)
              raise(kNetworkError, "The calendar server would not delete " + where(again[i].first->name) + " " +
                                       DavAccount::Impl::statusText(r));
          });
    }
  }

  void forget() noexcept {
    pending_.clear();
    held_.clear();
    heldBytes_ = 0;
  }

  // The changes held back are made before anything else touches name (any
  // name when empty).
  void madeHeld(const std::string& name = {}) {
    if (held_.empty() || (!name.empty() && !held_.count(name))) return;
    platform::standins::makeHeldChanges();
  }

  std::shared_ptr<DavAccount::Impl> account_;
  std::string href_;
  std::string token_;
  std::vector<HeldChange> pending_;
  std::set<std::string> held_;                          // the names of pending_
  std::set<std::string> refused_;                       // names whose change the server refused, until tried again
  std::map<std::string, std::string> refusedRemovals_;  // the ETag the server refused a removal of each name by
  size_t heldBytes_ = 0;
  std::map<std::string, Given> given_to_;
  uint64_t given_ = 0;
  const std::string* current_ = nullptr;  // the name whose change is being held, during hold
  bool refusedNow_ = false;
  // Last: gone before what its batch makes.
  platform::standins::HeldBatch batch_{[this] { makePending(); }, [this] { forget(); }};
};

}  // namespace

std::unique_ptr<ItemFiles> DavAccount::itemFiles(const std::string& href) {
  return std::make_unique<RemoteFiles>(impl_, href);
}

}  // namespace pellary::standins::outlook
