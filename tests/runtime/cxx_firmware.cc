// Firmware in C++ as firmware writes it (-fno-exceptions -fno-rtti):
// classes with virtual functions, templates, lambdas, constexpr, and
// global objects that the start code constructs through .init_array. It
// defines what the tree leaves to the firmware: operator delete,
// __cxa_pure_virtual, __cxa_atexit and __dso_handle. Its lines go to
// standard output through the emulator's system calls.
#include <stddef.h>
#include <stdint.h>

namespace {

long syscall3(long number, long arg0, long arg1, long arg2) {
  register long v0 __asm__("$2") = number;
  register long a0 __asm__("$4") = arg0;
  register long a1 __asm__("$5") = arg1;
  register long a2 __asm__("$6") = arg2;
  register long a3 __asm__("$7");
  __asm__ volatile("syscall"
                   : "+r"(v0), "=r"(a3)
                   : "r"(a0), "r"(a1), "r"(a2)
                   : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi",
                     "lo", "memory");
  return a3 != 0 ? -v0 : v0;
}

[[noreturn]] void exit_with(int status) {
  syscall3(4246, status, 0, 0);
  __builtin_unreachable();
}

void put(const char *text) {
  size_t size = 0;
  while (text[size] != '\0')
    ++size;
  syscall3(4004, 1, reinterpret_cast<long>(text), static_cast<long>(size));
}

void put_number(const char *label, uint64_t value) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[24];
  int used = 0;
  while (n > 0)
    text[used++] = digits[--n];
  text[used++] = '\n';
  text[used] = '\0';
  put(label);
  put(text);
}

constexpr uint64_t factorial(unsigned n) { return n <= 1 ? 1 : n * factorial(n - 1); }
static_assert(factorial(20) == 2432902008176640000u, "20! fits in 64 bits");

class Shape {
public:
  virtual ~Shape() = default;
  virtual double area() const = 0;
  virtual const char *name() const = 0;
};

class Rectangle : public Shape {
public:
  Rectangle(double w, double h) : w_(w), h_(h) {}
  double area() const override { return w_ * h_; }
  const char *name() const override { return "rectangle area x1000: "; }

private:
  double w_, h_;
};

class Circle : public Shape {
public:
  explicit Circle(double r) : r_(r) {}
  double area() const override { return 3.14159265358979 * r_ * r_; }
  const char *name() const override { return "circle area x1000: "; }

private:
  double r_;
};

template <typename T, size_t N> class Ring {
public:
  void push(T value) { items_[count_++ % N] = value; }
  template <typename F> T fold(T start, F f) const {
    for (size_t i = 0; i < (count_ < N ? count_ : N); ++i)
      start = f(start, items_[i]);
    return start;
  }

private:
  T items_[N] = {};
  size_t count_ = 0;
};

volatile uint64_t divisor = 7;

// A global object with a constructor that reads a volatile, so that it
// runs at start-up, through .init_array, and a destructor, registered
// with __cxa_atexit.
struct Counter {
  Counter() : value(divisor * 142857 + 4) {}
  ~Counter() { value = 0; }
  uint64_t value;
};
Counter counter;

} // namespace

extern "C" {
void *__dso_handle = nullptr;
// The firmware never exits, so nothing registered is ever run.
int __cxa_atexit(void (*)(void *), void *, void *) { return 0; }
void __cxa_pure_virtual() { exit_with(3); }

typedef void (*init_function)();
extern init_function __init_array_start[], __init_array_end[];

[[noreturn]] void _start() {
  for (init_function *f = __init_array_start; f != __init_array_end; ++f)
    (*f)();
  put_number("constructed: ", counter.value);
  // 64-bit division, and soft-float arithmetic on the microcontroller
  // core: both from the compiler runtime.
  put_number("quotient: ", factorial(20) / divisor);
  Rectangle rectangle(2.5, 4.0);
  Circle circle(1.0);
  Shape *shapes[] = {&rectangle, &circle};
  for (Shape *shape : shapes)
    put_number(shape->name(), static_cast<uint64_t>(shape->area() * 1000.0));
  Ring<uint64_t, 4> ring;
  for (unsigned i = 1; i <= 6; ++i)
    ring.push(factorial(i));
  uint64_t scale = divisor;
  put_number("folded: ", ring.fold(uint64_t{0}, [scale](uint64_t sum, uint64_t x) { return sum + x * scale; }));
  exit_with(0);
}
}

void operator delete(void *) noexcept {}
void operator delete(void *, size_t) noexcept {}
