// Installs a route of one of the libraries' seams (a device family's
// requests, the clock) for the test's own process while the object lives,
// and puts back the route it found, so that scopes nest:
//
//   static const terv_storage::md_io::Ops ops = {...};
//   txmtest::RouteScope<terv_storage::md_io::Ops, terv_storage::md_io::SetOps> route(&ops);
//
// The record must outlive the scope. A fake that passes some requests on
// copies the route in use (e.g. terv_storage::md_io::Current()) before it installs
// its own.
#pragma once

namespace txmtest {

template <typename Route, const Route *(*Set)(const Route *)>
class RouteScope {
public:
    explicit RouteScope(const Route *route) : previous_(Set(route)) {}
    ~RouteScope() { Set(previous_); }
    RouteScope(const RouteScope &) = delete;
    RouteScope &operator=(const RouteScope &) = delete;

private:
    const Route *previous_;  // null: the kernel's
};

}  // namespace txmtest
