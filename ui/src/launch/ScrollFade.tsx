// A scroll container that marks whether more content lies above or below what it shows.
import { useEffect, useRef, useState, type ReactNode } from 'react';

export function ScrollFade({ className = '', children }: { className?: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement | null>(null);
  const [fade, setFade] = useState({ top: false, bottom: false });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const top = el.scrollTop > 2;
      const bottom = el.scrollHeight - el.clientHeight - el.scrollTop > 2;
      setFade((f) => (f.top === top && f.bottom === bottom ? f : { top, bottom }));
    };
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const sizes = new ResizeObserver(measure);
    sizes.observe(el);
    if (el.firstElementChild) sizes.observe(el.firstElementChild);
    const content = new MutationObserver(measure);
    content.observe(el, { childList: true, subtree: true, characterData: true });
    return () => {
      el.removeEventListener('scroll', measure);
      sizes.disconnect();
      content.disconnect();
    };
  }, []);
  const cls = ['scroll-fade', className, fade.top ? 'fade-top' : '', fade.bottom ? 'fade-bottom' : ''].filter(Boolean).join(' ');
  return (
    <div ref={box} className={cls}>
      {children}
    </div>
  );
}
