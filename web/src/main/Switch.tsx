// A switch: a label of class "switch" around a checkbox and its text. The
// label says itself that its checkbox is disabled, so the stylesheet can dim
// the whole switch with a plain class: the program's web engine knows no
// selector that looks inside an element for a disabled checkbox.
import type { ChangeEvent, ReactNode } from 'react';

export interface SwitchProps {
  checked: boolean;
  disabled?: boolean;
  title?: string;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  children: ReactNode;
}

export function Switch({ checked, disabled = false, title, onChange, children }: SwitchProps) {
  return (
    <label className={disabled ? 'switch disabled' : 'switch'} title={title}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={onChange} />
      {children}
    </label>
  );
}
