// The root of the class tree, and New<T>(), the only way to build objects that
// must finish setting themselves up after their most-derived constructor.
//
// C++ builds the base part of an object first. A thread that started, or a
// form that read its description, from a base constructor would run against a
// half-built object. New<T>() constructs the whole object and only then calls
// AfterConstruction(). Classes that need this take a Construction argument in
// their constructors; since only New<T>() can make one, such an object cannot
// be built any other way. They are freed with a plain delete; a thread's
// delete stops its body before any part of the object goes (TThread.h).
#pragma once

#include <memory>
#include <utility>

class TObject;

class Construction {
  private:
    Construction() = default;
    template <class T, class... Args>
    friend T* New(Args&&... args);
};

class TObject {
  public:
    virtual ~TObject() = default;

    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

  protected:
    // Runs once, right after the most-derived constructor has returned.
    virtual void AfterConstruction() {}

    template <class T, class... Args>
    friend T* New(Args&&... args);
};

template <class T, class... Args>
T* New(Args&&... args) {
    std::unique_ptr<T> object(new T(std::forward<Args>(args)..., Construction()));
    static_cast<TObject&>(*object).AfterConstruction();
    return object.release();
}
