// A registry of builders: identifier URI -> builder, and file extension
// ("tag") -> identifier URI. One instance exists per kind of thing (read
// streams, write streams), created on first use.
#pragma once

#include "Exceptions.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace brindlewick {

template <typename Thing, typename Argument>
class AbstractThingBuilder
{
public:
    virtual ~AbstractThingBuilder() = default;
    virtual Thing *build(Argument argument) = 0;
};

template <typename Thing, typename Argument>
class ThingFactory
{
public:
    using Builder = AbstractThingBuilder<Thing, Argument>;

    static ThingFactory *getInstance() {
        static ThingFactory instance;
        return &instance;
    }

    // Replaces any builder registered for uri. A tag that is already
    // mapped keeps its first registration, so earlier builders take
    // precedence for shared extensions.
    void registerBuilder(const std::string &uri, Builder *builder,
                         const std::vector<std::string> &tags) {
        m_builders[uri] = builder;
        for (const auto &tag : tags) {
            m_tags.emplace(tag, uri);
        }
    }

    std::string getURIFor(const std::string &tag) const {
        auto i = m_tags.find(tag);
        if (i == m_tags.end()) throw UnknownTagException(tag);
        return i->second;
    }

    // Registered tags in sorted order.
    std::vector<std::string> getTags() const {
        std::vector<std::string> tags;
        tags.reserve(m_tags.size());
        for (const auto &t : m_tags) tags.push_back(t.first);
        return tags; // std::map keeps them sorted
    }

    bool hasURI(const std::string &uri) const {
        return m_builders.find(uri) != m_builders.end();
    }

    Thing *create(const std::string &uri, Argument argument) const {
        auto i = m_builders.find(uri);
        if (i == m_builders.end()) throw UnknownThingException(uri);
        return i->second->build(argument);
    }

private:
    ThingFactory() = default;
    std::map<std::string, Builder *> m_builders;
    std::map<std::string, std::string> m_tags;
};

// Registers itself on construction; one long-lived object per stream class.
template <typename ConcreteThing, typename Thing, typename Argument>
class ConcreteThingBuilder : public AbstractThingBuilder<Thing, Argument>
{
public:
    ConcreteThingBuilder(const std::string &uri, const std::vector<std::string> &tags) {
        ThingFactory<Thing, Argument>::getInstance()->registerBuilder(uri, this, tags);
    }
    ConcreteThingBuilder(const ConcreteThingBuilder &) = delete;
    ConcreteThingBuilder &operator=(const ConcreteThingBuilder &) = delete;

    Thing *build(Argument argument) override {
        return new ConcreteThing(argument);
    }
};

// Base of the identifier URIs: <base><ClassName>.
inline std::string audioStreamURI(const std::string &className) {
    return "https://quorvel.example/rdf/korrin/audiostream/" + className;
}

}
