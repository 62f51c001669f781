#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zephra {

// A first-in, first-out queue that keeps its storage: values are added at the
// back and taken from the front, and once all are taken the same storage
// holds the next ones. A std::deque would allocate and free a block every few
// values, which for a stream of small values costs as much as the values.
// What `pop_front` leaves of a value (mostly a moved-from shell) is destroyed
// when the queue next runs empty.
template<typename T>
class ValueQueue {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    bool empty() const { return m_head == m_items.size(); }
    std::size_t size() const { return m_items.size() - m_head; }

    T& front() { return m_items[m_head]; }
    const T& front() const { return m_items[m_head]; }
    T& back() { return m_items.back(); }
    const T& back() const { return m_items.back(); }
    T& operator[](std::size_t index) { return m_items[m_head + index]; }
    const T& operator[](std::size_t index) const { return m_items[m_head + index]; }

    iterator begin() { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
    const_iterator end() const { return m_items.end(); }

    void push_back(const T& value) { m_items.push_back(value); }
    void push_back(T&& value) { m_items.push_back(std::move(value)); }
    template<typename... Arguments>
    T& emplace_back(Arguments&&... arguments)
    {
        return m_items.emplace_back(std::forward<Arguments>(arguments)...);
    }

    void pop_front()
    {
        if (++m_head == m_items.size())
            clear();
    }

    void clear()
    {
        m_items.clear();
        m_head = 0;
    }

    bool operator==(const ValueQueue& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

    void swap(ValueQueue& other) noexcept
    {
        m_items.swap(other.m_items);
        std::swap(m_head, other.m_head);
    }

private:
    std::vector<T> m_items;
    std::size_t m_head = 0; // the front's index in m_items
};

} // namespace zephra
