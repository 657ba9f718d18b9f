import { mount } from './shared.js';

mount('顶栏', '顶栏窗口');
