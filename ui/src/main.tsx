import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ErrorScreen } from './frame/ErrorScreen';
import { exposeHooks } from './hooks';
import { installPointerShim } from './pointerShim';
import './fonts.css';
import './style.css';

installPointerShim();
exposeHooks();
const root = document.getElementById('root');
if (root)
  createRoot(root).render(
    <ErrorScreen>
      <App />
    </ErrorScreen>,
  );
