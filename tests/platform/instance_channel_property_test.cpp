// Random sequences of channels opening and closing, taking and ending turns, posting,
// receiving and answering, stopping to receive, and the runtime folder going away and
// coming anew, checked against a small model: every open, receiving channel is reached by
// each post exactly once, its own included; each notice reaches whom it was posted to and
// nobody else; the latest text is what a receiver reads; an answer reaches the poster of
// the notice it answers, and only while that one still receives; one channel at a time
// holds the turn, and a notice of the turn's holder, read while it holds it, reads the
// holder's own text, whoever else posted before.
//
// Then posters on threads of their own, each with a text of its own, take turns, post and
// wait for their answers at once, as close requests started together do, beside a receiver
// that answers every notice: each poster that hears its request was taken had it read with
// its own text.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_channel.h"
#include "tests/support/temp_dir.h"

namespace ecr {
namespace {

namespace fs = std::filesystem;

// What a receiver is owed: one notice of a post.
struct Owed {
  int poster;
  int post;  // the post's number, also its message id
  friend auto operator<=>(const Owed&, const Owed&) = default;
};

// What a poster is owed: one answer.
struct OwedAnswer {
  int answerer;
  int post;
  bool taken;
  friend auto operator<=>(const OwedAnswer&, const OwedAnswer&) = default;
};

struct Model {
  struct Channel {
    bool receiving = true;
    std::multiset<Owed> notices;
    std::multiset<OwedAnswer> answers;
  };
  std::map<int, Channel> channels;
  int nextChannel = 0;
  int posts = 0;
  bool runtimePresent = true;
  // The channel that holds the turn, and the post it made during its turn (0: none yet).
  std::optional<int> turnHolder;
  int turnPost = 0;
};

struct Sut {
  TempDir dir;
  fs::path runtimeBase = dir.Path() / "run-user";
  fs::path temporaryBase = dir.Path() / "tmp";
  std::string name = (dir.Path() / "prog").string();
  std::map<int, std::unique_ptr<InstanceChannel>> channels;
  std::map<std::uint64_t, int> bySenderId;
  Sut() {
    fs::create_directory(runtimeBase);
    fs::create_directory(temporaryBase);
  }
  int ModelIdOf(std::uint64_t senderId) const {
    const auto found = bySenderId.find(senderId);
    return found != bySenderId.end() ? found->second : -1;
  }
};

using Command = rc::state::Command<Model, Sut>;

int AnyChannel(const Model& model) {
  std::vector<int> ids;
  for (const auto& [id, channel] : model.channels) ids.push_back(id);
  return *rc::gen::elementOf(ids);
}

// Few channels, so that the sequences are about their events rather than their number.
constexpr std::size_t kMostChannels = 5;
// Datagrams a socket may hold before the test reads them (the system keeps ten).
constexpr std::size_t kMostQueued = 8;

struct Open : Command {
  void checkPreconditions(const Model& model) const override { RC_PRE(model.channels.size() < kMostChannels); }
  void apply(Model& model) const override { model.channels[model.nextChannel++]; }
  void run(const Model& model, Sut& sut) const override {
    auto channel = std::make_unique<InstanceChannel>(
        sut.name, ChooseInstanceFolders(sut.runtimeBase.string(), sut.temporaryBase.string()).usable);
    RC_ASSERT(channel->IsOpen());
    sut.bySenderId[channel->SenderId()] = model.nextChannel;
    sut.channels[model.nextChannel] = std::move(channel);
  }
  void show(std::ostream& os) const override { os << "Open"; }
};

struct Close : Command {
  int id;
  explicit Close(const Model& model) : id(AnyChannel(model)) {}
  void checkPreconditions(const Model& model) const override { RC_PRE(model.channels.contains(id)); }
  void apply(Model& model) const override {
    model.channels.erase(id);
    // Its sections close, and its turn goes with them.
    if (model.turnHolder == id) model.turnHolder.reset();
  }
  void run(const Model&, Sut& sut) const override { sut.channels.erase(id); }
  void show(std::ostream& os) const override { os << "Close " << id; }
};

// A poster asks for the turn: it gets it unless another channel holds it.
struct TakeTurn : Command {
  int id;
  explicit TakeTurn(const Model& model) : id(AnyChannel(model)) {}
  void checkPreconditions(const Model& model) const override { RC_PRE(model.channels.contains(id)); }
  void apply(Model& model) const override {
    if (model.turnHolder.has_value()) return;
    model.turnHolder = id;
    model.turnPost = 0;
  }
  void run(const Model& model, Sut& sut) const override {
    InstanceChannel& channel = *sut.channels.at(id);
    const bool free = !model.turnHolder.has_value() || *model.turnHolder == id;
    RC_ASSERT(channel.TryTakeTurn() == free);
    RC_ASSERT(channel.HoldsTurn() == free);
    // One that waits is told when the turn may have ended.
    if (!free) RC_ASSERT(channel.TurnChangeFd() >= 0);
  }
  void show(std::ostream& os) const override { os << "TakeTurn " << id; }
};

// The holder ends its turn (others that wait are woken); another channel's end changes
// nothing.
struct EndTurn : Command {
  int id;
  explicit EndTurn(const Model& model) : id(AnyChannel(model)) {}
  void checkPreconditions(const Model& model) const override { RC_PRE(model.channels.contains(id)); }
  void apply(Model& model) const override {
    if (model.turnHolder == id) model.turnHolder.reset();
  }
  void run(const Model& model, Sut& sut) const override {
    std::vector<int> waiting;
    for (const auto& [other, channel] : sut.channels)
      if (other != id && channel->TurnChangeFd() >= 0) waiting.push_back(other);
    sut.channels.at(id)->EndTurn();
    RC_ASSERT(!sut.channels.at(id)->HoldsTurn());
    if (model.turnHolder != id) return;
    for (const int other : waiting) {
      pollfd woken{sut.channels.at(other)->TurnChangeFd(), POLLIN, 0};
      RC_ASSERT(::poll(&woken, 1, 5000) == 1);
    }
  }
  void show(std::ostream& os) const override { os << "EndTurn " << id; }
};

struct StopReceiving : Command {
  int id;
  explicit StopReceiving(const Model& model) : id(AnyChannel(model)) {}
  void checkPreconditions(const Model& model) const override { RC_PRE(model.channels.contains(id)); }
  void apply(Model& model) const override { model.channels[id].receiving = false; }
  void run(const Model&, Sut& sut) const override { sut.channels.at(id)->StopReceiving(); }
  void show(std::ostream& os) const override { os << "StopReceiving " << id; }
};

// The system queues few datagrams per socket: a post waits only while a receiver is
// behind, which a single thread never catches up with, so the sequences keep each queue
// short.
constexpr std::size_t kMostOwed = 4;

struct Post : Command {
  int id;
  explicit Post(const Model& model) : id(AnyChannel(model)) {}
  void checkPreconditions(const Model& model) const override {
    RC_PRE(model.channels.contains(id));
    for (const auto& [other, channel] : model.channels)
      RC_PRE(channel.notices.size() + channel.answers.size() < kMostOwed);
    // Posters take turns: one that does not hold the turn posts only while nobody does
    // (a start that does not wait for its answers).
    RC_PRE(!model.turnHolder.has_value() || *model.turnHolder == id);
  }
  void apply(Model& model) const override {
    const int post = ++model.posts;
    for (auto& [other, channel] : model.channels)
      if (channel.receiving) channel.notices.insert({id, post});
    if (model.turnHolder == id) model.turnPost = post;
  }
  void run(const Model& model, Sut& sut) const override {
    const int post = model.posts + 1;
    const PostResult result =
        sut.channels.at(id)->Post(static_cast<std::uint16_t>(post), 2, "text " + std::to_string(post));
    RC_ASSERT(result.posted);
    std::set<int> reached;
    for (const std::uint64_t senderId : result.reached) reached.insert(sut.ModelIdOf(senderId));
    std::set<int> expected;
    for (const auto& [other, channel] : model.channels)
      if (other != id && channel.receiving) expected.insert(other);
    RC_ASSERT(reached == expected);
    RC_ASSERT(result.othersReached == static_cast<int>(expected.size()));
  }
  void show(std::ostream& os) const override { os << "Post " << id; }
};

// The channel takes what waits for it, reads each text, answers the others' notices, and
// takes the answers to its own.
struct Receive : Command {
  int id;
  bool taken;
  explicit Receive(const Model& model) : id(AnyChannel(model)), taken(*rc::gen::arbitrary<bool>()) {}
  void checkPreconditions(const Model& model) const override {
    RC_PRE(model.channels.contains(id));
    std::map<int, std::size_t> answersTo;
    for (const Owed& owed : model.channels.at(id).notices)
      if (owed.poster != id) ++answersTo[owed.poster];
    for (const auto& [poster, count] : answersTo) {
      const auto found = model.channels.find(poster);
      if (found != model.channels.end())
        RC_PRE(found->second.notices.size() + found->second.answers.size() + count <= kMostQueued);
    }
  }
  void apply(Model& model) const override {
    Model::Channel& channel = model.channels[id];
    for (const Owed& owed : channel.notices) {
      if (owed.poster == id) continue;
      const auto poster = model.channels.find(owed.poster);
      if (poster != model.channels.end() && poster->second.receiving)
        poster->second.answers.insert({id, owed.post, taken});
    }
    model.channels[id].notices.clear();
    model.channels[id].answers.clear();
  }
  void run(const Model& model, Sut& sut) const override {
    InstanceChannel& channel = *sut.channels.at(id);
    const Model::Channel& owed = model.channels.at(id);
    std::multiset<Owed> received;
    while (const auto notice = channel.NextNotice()) {
      const Owed got{sut.ModelIdOf(notice->senderId), notice->messageId};
      received.insert(got);
      // Read before the answer, as a receiver does. A later post may have replaced the
      // text; the latest one reads as it was posted, and so does the post of the turn's
      // holder while it holds the turn.
      const std::string text = channel.ReadText(255);
      if (got.post == model.posts) RC_ASSERT(text == "text " + std::to_string(got.post));
      if (model.turnHolder == got.poster && model.turnPost == got.post)
        RC_ASSERT(text == "text " + std::to_string(got.post));
      if (got.poster == id) continue;
      const auto poster = model.channels.find(got.poster);
      const bool posterReceives = poster != model.channels.end() && poster->second.receiving;
      RC_ASSERT(channel.Answer(taken) == posterReceives);
    }
    RC_ASSERT(received == owed.notices);
    std::multiset<OwedAnswer> answers;
    for (const InstanceAnswer& answer : channel.TakeAnswers())
      answers.insert({sut.ModelIdOf(answer.answererId), answer.messageId, answer.taken});
    RC_ASSERT(answers == owed.answers);
  }
  void show(std::ostream& os) const override { os << "Receive " << id << (taken ? " taking" : " refusing"); }
};

// The user's last session ends: the runtime folder goes, with what was in it.
struct RemoveRuntimeFolder : Command {
  void checkPreconditions(const Model& model) const override { RC_PRE(model.runtimePresent); }
  void apply(Model& model) const override { model.runtimePresent = false; }
  void run(const Model&, Sut& sut) const override { fs::remove_all(sut.runtimeBase); }
  void show(std::ostream& os) const override { os << "RemoveRuntimeFolder"; }
};

// A new session makes it again, empty.
struct MakeRuntimeFolder : Command {
  void checkPreconditions(const Model& model) const override { RC_PRE(!model.runtimePresent); }
  void apply(Model& model) const override { model.runtimePresent = true; }
  void run(const Model&, Sut& sut) const override { fs::create_directory(sut.runtimeBase); }
  void show(std::ostream& os) const override { os << "MakeRuntimeFolder"; }
};

RC_GTEST_PROP(InstanceChannelProperty, EveryReceivingChannelGetsEachPostOnceAndEachAnswerItsPoster, ()) {
  Model model;
  Sut sut;
  rc::state::check(model, sut,
                   rc::state::gen::execOneOfWithArgs<Open, Open, Close, StopReceiving, TakeTurn, TakeTurn, EndTurn,
                                                     Post, Post, Receive, Receive, RemoveRuntimeFolder,
                                                     MakeRuntimeFolder>());
}

// What the receiver did with one notice.
struct Judged {
  std::uint64_t poster;
  std::string text;
  bool answered;
};

// A poster as a close request is: waits for the turn (answering the others' notices as not
// taken meanwhile, as they answer its own), posts its text, waits for the answer of the
// receiver, stops receiving and ends its turn. The receiver's answer (taken or not);
// nullopt when the post failed or no answer came within a minute. (Runs on a thread of its
// own: it reports, the property asserts.)
std::optional<bool> PostInTurnAndAwait(InstanceChannel& channel, std::uint64_t receiver, const std::string& text) {
  const auto answerOthers = [&channel] {
    while (const auto notice = channel.NextNotice())
      if (notice->senderId != channel.SenderId()) channel.Answer(false);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!channel.TryTakeTurn()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::vector<pollfd> entries{{channel.ReadableFd(), POLLIN, 0}, {channel.TurnChangeFd(), POLLIN, 0}};
    ::poll(entries.data(), entries.size(), 1000);
    answerOthers();
  }
  if (!channel.Post(2, 2, text).posted) return std::nullopt;
  std::optional<bool> taken;
  while (!taken) {
    if (std::chrono::steady_clock::now() > deadline) break;
    pollfd entry{channel.ReadableFd(), POLLIN, 0};
    ::poll(&entry, 1, 1000);
    answerOthers();
    for (const InstanceAnswer& answer : channel.TakeAnswers())
      if (answer.answererId == receiver) taken = answer.taken;
  }
  channel.StopReceiving();
  channel.EndTurn();
  return taken;
}

RC_GTEST_PROP(InstanceChannelProperty, PostersStartedTogetherAreEachJudgedByTheirOwnText, ()) {
  // Different texts: empty, long, Cyrillic, and ones that agree in their beginning.
  const auto texts = *rc::gen::uniqueBy<std::vector<std::string>>(
      *rc::gen::inRange<std::size_t>(2, 6),
      rc::gen::oneOf(rc::gen::element<std::string>("", "pw", "pw2", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c",
                                                    std::string(300, 'x')),
                     rc::gen::container<std::string>(rc::gen::inRange<char>('a', 'e'))),
      [](const std::string& text) { return text.substr(0, 255); });
  // How long each poster and the receiver pause before they start (microseconds).
  const auto pauses = *rc::gen::container<std::vector<int>>(texts.size() + 1, rc::gen::inRange(0, 3000));
  const bool runtimeFolder = *rc::gen::arbitrary<bool>();

  TempDir dir;
  const fs::path runtimeBase = dir.Path() / "run-user";
  const fs::path temporaryBase = dir.Path() / "tmp";
  fs::create_directory(runtimeBase);
  fs::create_directory(temporaryBase);
  const std::string name = (dir.Path() / "prog").string();
  const auto folders = [&](bool withRuntime) {
    return ChooseInstanceFolders(withRuntime ? runtimeBase.string() : (dir.Path() / "none").string(),
                                 temporaryBase.string())
        .usable;
  };
  InstanceChannel receiver(name, folders(true));
  RC_ASSERT(receiver.IsOpen());
  // Posters from the desktop session and from cron (no runtime folder) alike.
  std::vector<std::unique_ptr<InstanceChannel>> posters;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    posters.push_back(std::make_unique<InstanceChannel>(name, folders(runtimeFolder || i % 2 == 0)));
    RC_ASSERT(posters.back()->IsOpen());
  }

  std::mutex judgedLock;
  std::vector<Judged> judged;
  std::atomic<bool> postersDone{false};
  std::thread receiving([&] {
    std::this_thread::sleep_for(std::chrono::microseconds(pauses.back()));
    while (!postersDone) {
      pollfd entry{receiver.ReadableFd(), POLLIN, 0};
      ::poll(&entry, 1, 20);
      while (const auto notice = receiver.NextNotice()) {
        if (notice->senderId == receiver.SenderId()) continue;
        std::string text = receiver.ReadText(InstanceChannel::kMaxTextLength);
        const bool answered = receiver.Answer(true);
        const std::lock_guard<std::mutex> lock(judgedLock);
        judged.push_back({notice->senderId, std::move(text), answered});
      }
    }
  });
  std::vector<std::optional<bool>> taken(texts.size());
  std::vector<std::thread> posting;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    posting.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::microseconds(pauses[i]));
      taken[i] = PostInTurnAndAwait(*posters[i], receiver.SenderId(), texts[i]);
    });
  }
  for (std::thread& thread : posting) thread.join();
  postersDone = true;
  receiving.join();

  std::map<std::uint64_t, std::string> textOf;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    RC_ASSERT(taken[i] == std::optional<bool>(true));
    textOf[posters[i]->SenderId()] = texts[i];
  }
  // Every notice that the receiver answered to a poster that heard it was read with that
  // poster's own text, and each poster was judged exactly once.
  std::map<std::uint64_t, int> answeredTo;
  for (const Judged& one : judged) {
    if (!one.answered) continue;
    ++answeredTo[one.poster];
    RC_ASSERT(one.text == textOf.at(one.poster));
  }
  for (const auto& [poster, text] : textOf) RC_ASSERT(answeredTo[poster] == 1);
}

}  // namespace
}  // namespace ecr
